import {refusalText} from './describe.mjs';
import {plural} from './format.mjs';
import {lazy} from './load_queue.mjs';
import {pressMediaButton} from './media_keys.mjs';
import {createSettingsView} from './settings_view.mjs';
import {createUpdater} from './updates.mjs';

export const LIBRARY_WAIT_MS = 100;
export const LIBRARY_WAITS = 100;

// The page's bridge to the desktop shell: its copy of DesktopInfo, the looks through the ROM
// folders, the settings area, the shell's events and the update checks. Everything the shell
// offers goes through cartola.invoke and cartola.listen; the shell starts nothing on its own,
// so a page that never calls scan never gets a file.
//
// activity: playing(), everPlayed(), lastInputAt() and startedAt, for the quiet moment of an
// update.
export function createDesktop({
    cartola,
    doc,
    layout,
    clock,
    plog,
    messages,
    progress,
    library,
    queue,
    activity,
    storage,
    reload
}) {
    let info = null;
    let looks = 0;
    let picking = false;

    const invoke = (command, args = {}) => cartola.invoke(command, args);

    const updater = createUpdater({
        cartola,
        clock,
        plog,
        messages,
        storage,
        reload,
        quietState: () => ({
            now: clock.now(),
            startedAt: activity.startedAt,
            lastInputAt: activity.lastInputAt(),
            playing: activity.playing(),
            everPlayed: activity.everPlayed(),
            reading: queue.busy(),
            lookingFor: looks > 0,
            dialogOpen: picking,
        }),
    });

    const view = createSettingsView(doc, layout, {
        addFolder: () => addFolder(),
        rescan: () => scan({all: true}),
        removeFolder: (folder) => change('remove_folder', {path: folder}),
        setOption: (key, value) => change('set_option', {key, value}),
    });

    function paint(next) {
        info = next;
        view.paint(next);
    }

    function enqueue(files) {
        if (!Array.isArray(files) || files.length === 0) {
            return;
        }
        queue.add(files.map((file) => lazy(cartola, file)));
    }

    // all: true only when the user asked to read every ROM again; otherwise the shell leaves
    // out the files read before.
    async function scan({all}) {
        looks += 1;
        progress.show('Looking through your ROM folders…');
        try {
            enqueue(await invoke('scan', {all}));
        } catch (error) {
            messages.show(refusalText(error));
        } finally {
            looks -= 1;
            progress.clear();
        }
    }

    async function addFolder() {
        // The shell shows one folder picker; a second click while it is open would queue a
        // second picker behind it.
        if (picking) {
            return;
        }
        picking = true;
        layout.addFolder.disabled = true;
        let answer;
        try {
            answer = await invoke('add_folder');
        } catch (error) {
            messages.show(`Could not add that folder: ${refusalText(error)}`);
            return;
        } finally {
            picking = false;
            layout.addFolder.disabled = false;
            progress.clear();
        }
        if (answer === null || answer === undefined) {
            return;
        }
        const before = info && Array.isArray(info.folders) ? info.folders : [];
        paint(answer.info);
        const added = answer.info.folders.find((folder) => !before.includes(folder));
        const count = Array.isArray(answer.files) ? answer.files.length : 0;
        const found = `${plural(count, 'ROM file', 'ROM files')} to read`;
        messages.show(
            added === undefined ? `That folder was already in the list: ${found}.` :
                                  `Added ${added}: ${found}.`);
        enqueue(answer.files);
    }

    // remove_folder and set_option answer the new DesktopInfo. On a refusal the settings area
    // is painted again from the copy, so a switch does not show a state the shell refused.
    async function change(command, args) {
        try {
            paint(await invoke(command, args));
        } catch (error) {
            messages.show(refusalText(error));
            paint(info);
        }
    }

    function showScanProgress(payload) {
        if (!payload || payload.done !== false) {
            return;
        }
        const files = plural(Number(payload.files) || 0, 'ROM file', 'ROM files');
        const dirs = plural(Number(payload.dirs) || 0, 'folder', 'folders');
        progress.show(`Looking through your ROM folders: ${files} in ${dirs} so far`);
    }

    async function listen(event, handler) {
        try {
            await cartola.listen(event, handler);
        } catch (error) {
            plog(`could not listen to ${event}: ${refusalText(error)}`);
        }
    }

    async function waitForLibrary() {
        for (let waits = 0; waits < LIBRARY_WAITS && !library.ready(); waits += 1) {
            await new Promise((resolve) => clock.setTimeout(resolve, LIBRARY_WAIT_MS));
        }
    }

    // Gives whether the bridge is active for this page load.
    async function start() {
        let first;
        try {
            first = await invoke('desktop_info');
        } catch (error) {
            plog(`desktop bridge idle: ${refusalText(error)}`);
            return false;
        }
        paint(first);
        layout.desktop.hidden = false;
        await Promise.all([
            listen('rt-media', (word) => pressMediaButton(doc, word)),
            listen('rt-files', enqueue),
            listen('rt-scan', showScanProgress),
        ]);
        updater.startSchedule(() => info.updateCheck === true);
        await waitForLibrary();
        if (Array.isArray(info.folders) && info.folders.length > 0) {
            await scan({all: false});
        }
        return true;
    }

    return {
        start,
        scan,
        addFolder,
        paint,
        enqueue,
        check: updater.check,
        info: () => info,
    };
}
