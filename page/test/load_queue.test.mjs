import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {createLoadQueue, lazy} from '../src/load_queue.mjs';
import {makePlog} from '../src/plog.mjs';

import {deferred, fakeShell, settle} from './fakes.mjs';

// A shell whose read_rom answers wait until the test releases them one by one, so the test sees
// how many reads are under way at each moment.
function heldReads() {
    const pending = [];
    let running = 0;
    let most = 0;
    const shell = fakeShell({
        read_rom: ({path}) => {
            running += 1;
            most = Math.max(most, running);
            const answer = deferred();
            pending.push({path, answer});
            return answer.promise.finally(() => {
                running -= 1;
            });
        },
    });
    return {shell, pending, most: () => most};
}

function romFile(path, size = 1024) { return {path, name: path.split(/[\\/]/).pop(), size}; }

describe('load queue', () => {
    test('reads the entries strictly one after another, in order', async () => {
        const {shell, pending, most} = heldReads();
        const read = [];
        const queue =
            createLoadQueue({plog: makePlog(shell), onRead: (entry) => read.push(entry.name)});
        queue.add(['/roms/a.sfc', '/roms/b.sfc'].map((path) => lazy(shell, romFile(path))));
        queue.add([lazy(shell, romFile('/roms/c.sfc'))]);
        await settle();
        assert.deepEqual(pending.map((call) => call.path), ['/roms/a.sfc']);
        assert.equal(queue.busy(), true);
        for (let n = 0; n < 3; n += 1) {
            pending[n].answer.resolve(new ArrayBuffer(8));
            await settle();
        }
        assert.deepEqual(
            pending.map((call) => call.path), ['/roms/a.sfc', '/roms/b.sfc', '/roms/c.sfc']);
        assert.deepEqual(read, ['a.sfc', 'b.sfc', 'c.sfc']);
        assert.equal(most(), 1);
        assert.equal(queue.busy(), false);
        assert.deepEqual(shell.logs(), ['load queue done: 3 read, 0 not read']);
    });

    test('passes each path to read_rom exactly as received', async () => {
        const paths = [
            'D:\\ROMs\\Snes\\Zelda (U).sfc',
            '/home/me/roms/Pok\u00e9mon \uFFFD.gb',
            '/roms//twice/../x.nes',
            '  /roms/spaces at the ends.md  ',
        ];
        const shell = fakeShell({read_rom: () => new ArrayBuffer(1)});
        const queue = createLoadQueue({plog: () => {}, onRead: () => {}});
        queue.add(paths.map((path) => lazy(shell, romFile(path))));
        await settle();
        assert.deepEqual(
            shell.callsOf('read_rom').map((call) => call.args), paths.map((path) => ({path})));
    });

    test('a refusal counts the entry as not read and is not retried', async () => {
        const shell = fakeShell({
            read_rom: ({path}) =>
                (path.includes('gone') ? Promise.reject('not in one of your ROM folders') :
                                         new ArrayBuffer(4)),
        });
        const read = [];
        const queue = createLoadQueue({
            plog: makePlog(shell),
            onRead: (entry, bytes) => read.push([entry.name, bytes.byteLength])
        });
        queue.add(['/r/a.gb', '/r/gone.gb', '/r/c.gb'].map((path) => lazy(shell, romFile(path))));
        await settle();
        assert.deepEqual(read, [['a.gb', 4], ['c.gb', 4]]);
        assert.equal(shell.callsOf('read_rom').length, 3);
        assert.deepEqual(queue.totals(), {read: 2, notRead: 1});
        assert.deepEqual(shell.logs(), ['load queue done: 2 read, 1 not read']);
    });

    test('an answer that is not a byte buffer counts as not read', async () => {
        const shell =
            fakeShell({read_rom: ({path}) => (path === '/r/a.gb' ? null : new Uint8Array(2))});
        const read = [];
        const queue =
            createLoadQueue({plog: makePlog(shell), onRead: (entry) => read.push(entry.name)});
        queue.add(['/r/a.gb', '/r/b.gb'].map((path) => lazy(shell, romFile(path))));
        await settle();
        assert.deepEqual(read, ['b.gb']);
        assert.deepEqual(shell.logs(), ['load queue done: 1 read, 1 not read']);
    });

    test('each time it runs empty it logs the totals since the page started', async () => {
        const shell = fakeShell({
            read_rom: ({path}) => (path.endsWith('x') ? Promise.reject('no') : new ArrayBuffer(0))
        });
        const queue = createLoadQueue({plog: makePlog(shell), onRead: () => {}});
        queue.add([lazy(shell, romFile('/r/a.nes')), lazy(shell, romFile('/r/x'))]);
        await settle();
        queue.add([]);
        await settle();
        queue.add([lazy(shell, romFile('/r/b.nes'))]);
        await settle();
        assert.deepEqual(
            shell.logs(),
            ['load queue done: 1 read, 1 not read', 'load queue done: 2 read, 1 not read']);
    });

    test('a failure while taking in a file read does not stop the queue', async () => {
        const shell = fakeShell({read_rom: () => new ArrayBuffer(1)});
        const queue = createLoadQueue({
            plog: makePlog(shell),
            onRead: (entry) => {
                if (entry.name === 'a.gb') {
                    throw new Error('library full');
                }
            },
        });
        queue.add(['/r/a.gb', '/r/b.gb'].map((path) => lazy(shell, romFile(path))));
        await settle();
        assert.equal(shell.callsOf('read_rom').length, 2);
        assert.equal(queue.busy(), false);
        assert.equal(shell.logs().at(-1), 'load queue done: 2 read, 0 not read');
    });

    test('lazy keeps the name and size and reads nothing until asked', () => {
        const shell = fakeShell();
        const entry = lazy(shell, {path: '/r/Mario.sfc', name: 'Mario.sfc', size: 524288});
        assert.equal(entry.name, 'Mario.sfc');
        assert.equal(entry.size, 524288);
        assert.deepEqual(shell.calls, []);
    });
});
