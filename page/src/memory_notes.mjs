// A note in the log every 30 seconds while the page uses more than 500 MB, so that a page that
// grows without end shows up in a user's log before the machine runs short.

export const MEMORY_NOTE_BYTES = 500 * 1024 * 1024;
export const MEMORY_NOTE_EVERY_MS = 30 * 1000;

// The engine's own figure for the page's script memory, or null when the engine gives none.
// Only Chromium-based engines offer performance.memory; WebKit has no such figure, so in the
// desktop shell this gives null and no notes are written.
export function readMemoryUse(win) {
    const memory = win.performance ? win.performance.memory : undefined;
    return memory && typeof memory.usedJSHeapSize === 'number' ? memory.usedJSHeapSize : null;
}

// Starts the notes when the engine tells the page its memory use; gives whether it did.
export function startMemoryNotes({clock, plog, readUse}) {
    if (readUse() === null) {
        return false;
    }
    clock.setInterval(() => {
        const used = readUse();
        if (used !== null && used > MEMORY_NOTE_BYTES) {
            plog(`memory: ${Math.floor(used / (1024 * 1024))} MB in use`);
        }
    }, MEMORY_NOTE_EVERY_MS);
    return true;
}
