import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {MEMORY_NOTE_BYTES, readMemoryUse, startMemoryNotes} from '../src/memory_notes.mjs';
import {watchPageErrors} from '../src/page_errors.mjs';
import {makePlog, PLOG_LIMIT} from '../src/plog.mjs';

import {FakeClock, fakeShell, fakeWindow, refuse, settle} from './fakes.mjs';

describe('plog', () => {
    test('sends each text as page_log\'s msg and stops after 500 calls in one page load', () => {
        const shell = fakeShell();
        const plog = makePlog(shell);
        for (let n = 1; n <= PLOG_LIMIT + 20; n += 1) {
            plog(`line ${n}`);
        }
        const logs = shell.logs();
        assert.equal(PLOG_LIMIT, 500);
        assert.equal(logs.length, 500);
        assert.equal(logs[0], 'line 1');
        assert.equal(logs[499], 'line 500');
        assert.deepEqual(shell.calls[0], {command: 'page_log', args: {msg: 'line 1'}});
    });

    test('a refused, rejected or throwing page_log is ignored and still counts', async () => {
        const rejections = [];
        const onRejection = (reason) => rejections.push(reason);
        process.on('unhandledRejection', onRejection);
        try {
            const refusing = fakeShell({page_log: refuse('no log')});
            const throwing = {
                calls: 0,
                invoke() {
                    this.calls += 1;
                    throw new Error('bridge gone');
                },
            };
            const plogs = [makePlog(refusing, 2), makePlog(throwing, 2)];
            for (const plog of plogs) {
                assert.doesNotThrow(() => {
                    plog('a');
                    plog('b');
                    plog('c');
                });
            }
            await settle();
            assert.equal(refusing.logs().length, 2);
            assert.equal(throwing.calls, 2);
            assert.deepEqual(rejections, []);
        } finally {
            process.off('unhandledRejection', onRejection);
        }
    });

    test('does nothing without the shell\'s script interface', () => {
        assert.doesNotThrow(() => makePlog(undefined)('page started'));
    });
});

describe('page errors in the log', () => {
    function watched() {
        const shell = fakeShell();
        const win = fakeWindow({clock: new FakeClock(), cartola: shell});
        watchPageErrors(win, makePlog(shell));
        return {shell, win};
    }

    test('script errors and rejected promises become log lines', () => {
        const {shell, win} = watched();
        win.dispatch('error', {
            message: 'TypeError: x is undefined',
            filename: 'cartola://localhost/',
            lineno: 12,
            colno: 4,
            error: null,
        });
        win.dispatch('unhandledrejection', {reason: 'read failed'});
        win.dispatch('unhandledrejection', {reason: {code: 7}});
        assert.deepEqual(shell.logs(), [
            'script error: TypeError: x is undefined (cartola://localhost/:12:4)',
            'unhandled rejection: read failed',
            'unhandled rejection: {"code":7}',
        ]);
    });

    test('an error object\'s name, message and stack reach the log', () => {
        const {shell, win} = watched();
        const error = new RangeError('too far');
        error.stack = 'step@cartola://localhost/:3:9';
        win.dispatch('unhandledrejection', {reason: error});
        assert.deepEqual(
            shell.logs(),
            ['unhandled rejection: RangeError: too far\nstep@cartola://localhost/:3:9']);
    });

    test('console.error and console.warn are logged and still printed', () => {
        const {shell, win} = watched();
        win.console.error('decode failed', 3, {at: 'x'});
        win.console.warn('slow');
        win.console.log('not logged');
        assert.deepEqual(
            shell.logs(), ['console.error: decode failed 3 {"at":"x"}', 'console.warn: slow']);
        assert.deepEqual(win.printed, [
            ['error', 'decode failed', 3, {at: 'x'}],
            ['warn', 'slow'],
            ['log', 'not logged'],
        ]);
    });
});

describe('memory notes', () => {
    test('a note every 30 s while the page uses more than 500 MB, none at or below', async () => {
        const clock = new FakeClock();
        const shell = fakeShell();
        let used = MEMORY_NOTE_BYTES;
        assert.equal(startMemoryNotes({clock, plog: makePlog(shell), readUse: () => used}), true);
        await clock.advance(30_000);
        assert.deepEqual(shell.logs(), []);
        used = 612 * 1024 * 1024;
        await clock.advance(29_999);
        assert.deepEqual(shell.logs(), []);
        await clock.advance(1);
        await clock.advance(30_000);
        assert.deepEqual(shell.logs(), ['memory: 612 MB in use', 'memory: 612 MB in use']);
        used = 100 * 1024 * 1024;
        await clock.advance(60_000);
        assert.equal(shell.logs().length, 2);
    });

    test('an engine that tells no memory use (WebKit) gets no notes and no timer', () => {
        const clock = new FakeClock();
        const win = {performance: {now: () => 0}};
        assert.equal(readMemoryUse(win), null);
        assert.equal(
            startMemoryNotes({clock, plog: () => {}, readUse: () => readMemoryUse(win)}), false);
        assert.equal(clock.timers.size, 0);
        assert.equal(readMemoryUse({performance: {memory: {usedJSHeapSize: 42}}}), 42);
    });
});
