import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

import {findLayout} from '../src/layout.mjs';

import {makePageDocument} from './fake_dom.mjs';
import {FakeClock, fakeShell, fakeWindow, settle} from './fakes.mjs';

const BUILD = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'build.mjs');

// The one script of the built index.html, run as the web view runs it, against fakes.
describe('the built page', () => {
    let dir;
    let script;
    before(() => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cartola-built-'));
        const result = spawnSync(process.execPath, [BUILD, '--out', dir], {encoding: 'utf8'});
        assert.equal(result.status, 0, result.stderr);
        const html = fs.readFileSync(path.join(dir, 'index.html'), 'utf8');
        const open = '<script type="module">';
        script = html.slice(html.indexOf(open) + open.length, html.lastIndexOf('</script>'));
    });
    after(() => {
        fs.rmSync(dir, {recursive: true, force: true});
    });

    function run(cartola) {
        const clock = new FakeClock();
        const win = fakeWindow({clock, cartola});
        const doc = makePageDocument();
        win.window = win;
        win.document = doc;
        vm.runInNewContext(`"use strict";\n${script}`, win);
        return {clock, win, doc, layout: findLayout(doc)};
    }

    test(
        'starts the bridge, scans, reads each file once and logs the queue\'s totals', async () => {
            const files = [
                {path: '/roms/a.sfc', name: 'a.sfc', size: 2048},
                {path: '/roms/b.gba', name: 'b.gba', size: 4096},
            ];
            const shell = fakeShell({
                desktop_info:
                    {folders: ['/roms'], updateCheck: false, watch: true, mediaKeys: true},
                scan: files,
                read_rom: ({path}) =>
                    (path === '/roms/b.gba' ? Promise.reject('not in one of your ROM folders') :
                                              new ArrayBuffer(2048)),
            });
            const {clock, layout} = run(shell);
            await settle();
            await clock.advance(1_000);
            assert.deepEqual(shell.commands(), ['desktop_info', 'scan', 'read_rom', 'read_rom']);
            assert.deepEqual({...shell.callsOf('scan')[0].args}, {all: false});
            assert.deepEqual(shell.logs(), ['page started', 'load queue done: 1 read, 1 not read']);
            assert.equal(layout.desktop.hidden, false);
            assert.deepEqual(
                layout.library.children.map((row) => row.textContent), ['a.sfc2.0 KB']);
            shell.emit('rt-media', 'toggle');
            assert.equal(layout.play.getAttribute('aria-pressed'), 'true');
        });

    test('sends its console errors to the log and still prints them', async () => {
        const shell = fakeShell({desktop_info: {folders: []}});
        const {win} = run(shell);
        await settle();
        win.console.error('boom');
        assert.deepEqual(shell.logs(), ['page started', 'console.error: boom']);
        assert.deepEqual(win.printed, [['error', 'boom']]);
    });

    test('runs without the shell and shows the player alone', () => {
        const {layout} = run(undefined);
        assert.equal(layout.desktop.hidden, true);
        assert.equal(layout.play.disabled, true);
    });
});
