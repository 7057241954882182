import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createDesktop} from '../src/desktop.mjs';
import {findLayout} from '../src/layout.mjs';
import {createLoadQueue} from '../src/load_queue.mjs';
import {createMessages, createProgress} from '../src/messages.mjs';
import {startPage} from '../src/page.mjs';
import {makePlog} from '../src/plog.mjs';

import {buttonsNamed, makePageDocument} from './fake_dom.mjs';
import {deferred, FakeClock, fakeShell, fakeWindow, refuse, settle} from './fakes.mjs';

const INFO = Object.freeze({
    built: '2026-12-02T01:20:34.700Z',
    dataDir: '/opt/Cartola/Cartola data',
    folders: ['/roms/snes'],
    mediaKeys: true,
    recipes: 11087,
    updateCheck: false,
    updated: false,
    version: '0.1.0',
    watch: true,
});

const rom = (path, size = 524288) => ({path, name: path.split('/').pop(), size});

// The page as it starts in the shell, with the shell, clock and window faked.
async function startedPage(answers = {}, info = {}) {
    const shell = fakeShell({desktop_info: {...INFO, ...info}, scan: [], ...answers});
    const clock = new FakeClock();
    const win = fakeWindow({clock, cartola: shell});
    const doc = makePageDocument();
    const desktop = startPage(win, doc, clock);
    await settle();
    return {shell, clock, win, doc, desktop, layout: findLayout(doc)};
}

const messagesOf = (layout) => layout.messages.children.map((item) => item.textContent);
const libraryRows = (layout) => layout.library.children.map((row) => row.textContent);

describe('Desktop start', () => {
    test('a refused desktop_info leaves the bridge idle for the page load', async () => {
        const {shell, clock, layout} = await startedPage({desktop_info: refuse('no state')});
        await clock.advance(7 * 60 * 60 * 1000);
        assert.deepEqual(shell.commands(), ['desktop_info']);
        assert.deepEqual(shell.logs(), ['page started', 'desktop bridge idle: no state']);
        assert.equal(
            shell.listening('rt-media') + shell.listening('rt-files') + shell.listening('rt-scan'),
            0);
        assert.equal(layout.desktop.hidden, true);
    });

    test('logs page started before anything else, then asks for desktop_info once', async () => {
        const {shell, clock} = await startedPage();
        await clock.advance(60_000);
        assert.deepEqual(shell.calls[0], {command: 'page_log', args: {msg: 'page started'}});
        assert.equal(shell.callsOf('desktop_info').length, 1);
        assert.deepEqual(shell.callsOf('desktop_info')[0].args, {});
    });

    test('without the shell\'s script interface the page shows the player alone', () => {
        const clock = new FakeClock();
        const doc = makePageDocument();
        assert.equal(startPage(fakeWindow({clock, cartola: undefined}), doc, clock), null);
        assert.equal(findLayout(doc).desktop.hidden, true);
    });

    test('after an update\'s reload, says which build is in use and forgets the note', async () => {
        const clock = new FakeClock();
        const storage = new Map([['rt-updated', '2027-01-05T10:00:00.000Z']]);
        const win = fakeWindow({clock, cartola: fakeShell({desktop_info: INFO}), storage});
        const doc = makePageDocument();
        startPage(win, doc, clock);
        assert.deepEqual(
            messagesOf(findLayout(doc)),
            ['The player page was updated to the build of 2027-01-05 10:00 UTC.']);
        assert.equal(storage.has('rt-updated'), false);
    });

    test('scans with all false only when there are ROM folders', async () => {
        for (const [folders, scans] of [
                 [[], []], [['/roms/snes'], [{all: false}]], [['/a', '/b'], [{all: false}]]]) {
            const {shell, clock} = await startedPage({}, {folders});
            await clock.advance(20_000);
            assert.deepEqual(shell.callsOf('scan').map((call) => call.args), scans, folders.join());
        }
    });

    test('waits for the library, at most 100 waits of 100 ms, before the scan', async () => {
        for (const [readyAfter, scanAt] of [[0, 0], [250, 300], [Infinity, 10_000]]) {
            const shell = fakeShell({desktop_info: INFO, scan: []});
            const clock = new FakeClock();
            const doc = makePageDocument();
            const layout = findLayout(doc);
            const start = clock.now();
            const desktop = createDesktop({
                cartola: shell,
                doc,
                layout,
                clock,
                plog: makePlog(shell),
                messages: createMessages(doc, layout.messages),
                progress: createProgress(layout.progress),
                library: {ready: () => clock.now() - start >= readyAfter},
                queue: createLoadQueue({plog: () => {}, onRead: () => {}}),
                activity: {
                    startedAt: start,
                    lastInputAt: () => start,
                    playing: () => false,
                    everPlayed: () => false
                },
                storage: {get: () => null, set() {}, remove() {}},
                reload() {},
            });
            desktop.start();
            if (scanAt > 0) {
                await clock.advance(scanAt - 1);
                assert.equal(shell.callsOf('scan').length, 0, `ready after ${readyAfter}`);
            }
            await clock.advance(1);
            assert.equal(shell.callsOf('scan').length, 1, `ready after ${readyAfter}`);
            await clock.advance(60_000);
            assert.equal(shell.callsOf('scan').length, 1);
        }
    });
});

describe('scan and the library', () => {
    test('the scan\'s answer is read through the load queue into the library', async () => {
        const files = [rom('/roms/snes/Zelda.sfc'), rom('/roms/snes/Mario.sfc', 1048576)];
        const {shell, layout} =
            await startedPage({scan: files, read_rom: () => new ArrayBuffer(4)});
        assert.deepEqual(
            shell.callsOf('read_rom').map((call) => call.args.path),
            files.map((file) => file.path));
        assert.deepEqual(libraryRows(layout), ['Zelda.sfc512 KB', 'Mario.sfc1.0 MB']);
        assert.equal(layout.libraryCount.textContent, '2 ROMs read.');
        assert.equal(shell.logs().at(-1), 'load queue done: 2 read, 0 not read');
        assert.equal(layout.progress.textContent, '');
    });

    test('a refused scan is shown to the user', async () => {
        const {layout} = await startedPage({scan: refuse('the worker stopped')});
        assert.deepEqual(messagesOf(layout), ['the worker stopped']);
        assert.equal(layout.progress.textContent, '');
    });

    test('the button to read every ROM again scans with all true', async () => {
        const {shell, layout} = await startedPage({}, {folders: []});
        layout.rescan.click();
        assert.deepEqual(shell.callsOf('scan').map((call) => call.args), [{all: true}]);
    });

    test('enqueue of an empty or missing list does nothing', async () => {
        const {shell, desktop} = await startedPage({}, {folders: []});
        for (const list of [undefined, null, [], {}, 'files']) {
            desktop.enqueue(list);
        }
        shell.emit('rt-files', []);
        await settle();
        assert.deepEqual(shell.callsOf('read_rom'), []);
        assert.deepEqual(shell.logs(), ['page started']);
    });

    test('rt-files hands its files to the load queue', async () => {
        const {shell} = await startedPage({read_rom: () => new ArrayBuffer(1)}, {folders: []});
        shell.emit('rt-files', [rom('/roms/snes/new.sfc'), rom('/roms/snes/other.smc')]);
        await settle();
        assert.deepEqual(
            shell.callsOf('read_rom').map((call) => call.args),
            [{path: '/roms/snes/new.sfc'}, {path: '/roms/snes/other.smc'}]);
    });

    test('rt-scan shows progress while done is false; done true changes nothing', async () => {
        const answer = deferred();
        const {shell, layout} = await startedPage({scan: () => answer.promise});
        shell.emit('rt-scan', {dirs: 3, files: 1, done: false});
        assert.equal(
            layout.progress.textContent,
            'Looking through your ROM folders: 1 ROM file in 3 folders so far');
        shell.emit('rt-scan', {dirs: 40, files: 1200, done: false});
        shell.emit('rt-scan', {dirs: 41, files: 1250, done: true});
        assert.equal(
            layout.progress.textContent,
            'Looking through your ROM folders: 1200 ROM files in 40 folders so far');
        answer.resolve([]);
        await settle();
        assert.equal(layout.progress.textContent, '');
    });
});

describe('addFolder', () => {
    const added = (folders, files = []) => () => ({files, info: {...INFO, folders}});

    test('a null answer (picker closed) ends the attempt', async () => {
        const {shell, layout} = await startedPage({add_folder: null});
        layout.addFolder.click();
        await settle();
        assert.deepEqual(shell.callsOf('add_folder').map((call) => call.args), [{}]);
        assert.deepEqual(messagesOf(layout), []);
        assert.equal(layout.folders.children.length, 1);
        assert.equal(layout.addFolder.disabled, false);
    });

    test(
        'takes the new info, names the first new folder and reads what the look found',
        async () => {
            const files = [rom('/roms/gb/Tetris.gb', 32768)];
            const {shell, desktop, layout} = await startedPage({
                add_folder: added(['/roms/snes', '/roms/gb', '/roms/gba'], files),
                read_rom: () => new ArrayBuffer(1),
            });
            await desktop.addFolder();
            await settle();
            assert.deepEqual(messagesOf(layout), ['Added /roms/gb: 1 ROM file to read.']);
            assert.deepEqual(desktop.info().folders, ['/roms/snes', '/roms/gb', '/roms/gba']);
            assert.equal(layout.folders.children.length, 3);
            assert.deepEqual(
                shell.callsOf('read_rom').map((call) => call.args.path), ['/roms/gb/Tetris.gb']);
        });

    test('a folder already in the list is named as such', async () => {
        const {desktop, layout} = await startedPage({add_folder: added(['/roms/snes'])});
        await desktop.addFolder();
        assert.deepEqual(
            messagesOf(layout), ['That folder was already in the list: 0 ROM files to read.']);
    });

    test('a refusal is shown after Could not add that folder', async () => {
        const {desktop, layout} =
            await startedPage({add_folder: refuse('No space left on device')});
        await desktop.addFolder();
        assert.deepEqual(
            messagesOf(layout), ['Could not add that folder: No space left on device']);
        assert.equal(layout.addFolder.disabled, false);
    });

    test('one picker at a time', async () => {
        const answer = deferred();
        const {shell, layout} = await startedPage({add_folder: () => answer.promise});
        layout.addFolder.click();
        layout.addFolder.disabled = false;
        layout.addFolder.click();
        answer.resolve(null);
        await settle();
        assert.equal(shell.callsOf('add_folder').length, 1);
    });
});

describe('paint', () => {
    test(
        'each remove button sends its folder\'s text unchanged and paints the answer', async () => {
            const folders = [
                '/roms/snes', '/roms/snes/', 'D:\\ROMs\\Snes', '/roms/Pok\uFFFDmon', ' /spaced/ ',
                '/roms/"q"'
            ];
            let current = [...folders];
            const {shell, layout, desktop} = await startedPage(
                {
                    remove_folder: ({path}) => {
                        current = current.filter((folder) => folder !== path);
                        return {...INFO, folders: current};
                    },
                },
                {folders});
            const shown = layout.folders.children.map((row) => row.children[0].textContent);
            assert.deepEqual(shown, folders);
            for (const folder of [...folders].reverse()) {
                const row =
                    layout.folders.children.find((item) => item.children[0].textContent === folder);
                buttonsNamed(row, 'Remove')[0].click();
                await settle();
            }
            assert.deepEqual(
                shell.callsOf('remove_folder').map((call) => call.args.path),
                [...folders].reverse());
            assert.deepEqual(desktop.info().folders, []);
            assert.equal(layout.folders.children.length, 1);
            assert.match(layout.folders.textContent, /No ROM folders yet/);
        });

    test(
        'each switch sends set_option with its own key and its new value, nothing else',
        async () => {
            let state = {...INFO, folders: []};
            const {shell, layout} = await startedPage(
                {
                    set_option: ({key, value}) => {
                        state = {...state, [key]: value};
                        return state;
                    },
                },
                state);
            assert.deepEqual(
                [layout.watch.checked, layout.mediaKeys.checked, layout.updateCheck.checked],
                [true, true, false]);
            for (const key of ['watch', 'mediaKeys', 'updateCheck', 'watch']) {
                layout[key].click();
                await settle();
            }
            assert.deepEqual(shell.callsOf('set_option').map((call) => call.args), [
                {key: 'watch', value: false},
                {key: 'mediaKeys', value: false},
                {key: 'updateCheck', value: true},
                {key: 'watch', value: true},
            ]);
            assert.deepEqual(
                [layout.watch.checked, layout.mediaKeys.checked, layout.updateCheck.checked],
                [true, false, true]);
        });

    test('a refused switch goes back to the copy\'s state and shows the refusal', async () => {
        const {layout, desktop} =
            await startedPage({set_option: refuse('Read-only file system')}, {folders: []});
        layout.watch.click();
        await settle();
        assert.equal(layout.watch.checked, true);
        assert.equal(desktop.info().watch, true);
        assert.deepEqual(messagesOf(layout), ['Read-only file system']);
    });

    test('shows the page build, the version and the data folder', async () => {
        const {layout} = await startedPage({}, {folders: [], updated: true});
        assert.equal(layout.desktop.hidden, false);
        assert.equal(layout.built.textContent, '2026-12-02 01:20 UTC');
        assert.equal(layout.recipes.textContent, '11087 recipes');
        assert.equal(layout.updated.textContent, 'a downloaded update');
        assert.equal(layout.version.textContent, '0.1.0');
        assert.equal(layout.dataDir.textContent, '/opt/Cartola/Cartola data');
    });
});
