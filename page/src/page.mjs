import {trackInput} from './activity.mjs';
import {createDesktop} from './desktop.mjs';
import {formatBuilt} from './format.mjs';
import {findLayout} from './layout.mjs';
import {createLibrary} from './library.mjs';
import {createLoadQueue} from './load_queue.mjs';
import {readMemoryUse, startMemoryNotes} from './memory_notes.mjs';
import {createMessages, createProgress} from './messages.mjs';
import {watchPageErrors} from './page_errors.mjs';
import {createPlayer} from './player.mjs';
import {makePlog} from './plog.mjs';
import {pageStorage} from './storage.mjs';
import {UPDATED_KEY} from './updates.mjs';

function windowClock(win) {
    return {
        now: () => Date.now(),
        setTimeout: (callback, ms) => win.setTimeout(callback, ms),
        setInterval: (callback, ms) => win.setInterval(callback, ms),
        clearInterval: (id) => win.clearInterval(id),
    };
}

// Starts the player page in a window and its document. The desktop shell puts its script
// interface at window.__CARTOLA__ before any page script runs; without it (the page opened in a
// browser) the page shows the player alone. Gives the desktop bridge, or null without one.
export function startPage(win, doc, clock = windowClock(win)) {
    const startedAt = clock.now();
    const cartola = win.__CARTOLA__ ?? null;
    const plog = makePlog(cartola);
    plog('page started');
    watchPageErrors(win, plog);
    startMemoryNotes({clock, plog, readUse: () => readMemoryUse(win)});
    const lastInputAt = trackInput(win, clock);

    const layout = findLayout(doc);
    const messages = createMessages(doc, layout.messages);
    const progress = createProgress(layout.progress);
    const library = createLibrary(doc, layout);
    const player = createPlayer(layout, library);
    const queue = createLoadQueue({plog, onRead: (entry) => library.add(entry)});
    const storage = pageStorage(win);

    const updatedTo = storage.get(UPDATED_KEY);
    if (updatedTo !== null) {
        storage.remove(UPDATED_KEY);
        messages.show(`The player page was updated to the build of ${formatBuilt(updatedTo)}.`);
    }

    if (!cartola) {
        return null;
    }
    const desktop = createDesktop({
        cartola,
        doc,
        layout,
        clock,
        plog,
        messages,
        progress,
        library,
        queue,
        storage,
        activity: {
            startedAt,
            lastInputAt,
            playing: player.playing,
            everPlayed: player.everPlayed,
        },
        reload: () => win.location.reload(),
    });
    desktop.start();
    return desktop;
}
