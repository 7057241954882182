import {describe} from './describe.mjs';

// The load queue reads ROM files through read_rom strictly one after another: a collection can
// hold thousands of files of many megabytes, and reading them all at once would fill the
// page's memory and hold up every other command of the shell.

// A load-queue entry for one RomFile of the shell. The path goes back to read_rom exactly as
// the shell sent it: the shell checks it and records it in its list of files read under that
// very text.
export function lazy(cartola, romFile) {
    const path = romFile.path;
    return {
        key: path,
        name: romFile.name,
        size: romFile.size,
        read: () => cartola.invoke('read_rom', {path}),
    };
}

function isByteBuffer(value) {
    // The test against the tag rather than instanceof also holds for buffers from another
    // realm.
    return Object.prototype.toString.call(value) === '[object ArrayBuffer]' ||
        ArrayBuffer.isView(value);
}

// onRead(entry, bytes) receives each file read. plog gets one line each time the queue runs
// empty, with the totals since the page started.
export function createLoadQueue({plog, onRead}) {
    // A plain array with a moving head: shift() on a queue of many thousand entries would copy
    // the rest of the array for every entry taken.
    let waiting = [];
    let head = 0;
    let running = false;
    let read = 0;
    let notRead = 0;

    async function take(entry) {
        let bytes;
        try {
            bytes = await entry.read();
        } catch {
            // A refusal (a file gone, outside the ROM folders, unreadable) is final: the next
            // look through the folders offers the file again if it still matters.
            notRead += 1;
            return;
        }
        if (!isByteBuffer(bytes)) {
            notRead += 1;
            return;
        }
        read += 1;
        try {
            onRead(entry, bytes);
        } catch (error) {
            plog(`library: ${describe(error)}`);
        }
    }

    async function drain() {
        running = true;
        while (head < waiting.length) {
            const entry = waiting[head];
            waiting[head] = undefined;
            head += 1;
            await take(entry);
        }
        waiting = [];
        head = 0;
        running = false;
        plog(`load queue done: ${read} read, ${notRead} not read`);
    }

    return {
        add(entries) {
            if (entries.length === 0) {
                return;
            }
            for (const entry of entries) {
                waiting.push(entry);
            }
            if (!running) {
                drain();
            }
        },
        busy: () => running,
        totals: () => ({read, notRead}),
    };
}
