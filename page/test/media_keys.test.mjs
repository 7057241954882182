import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {findLayout} from '../src/layout.mjs';
import {pressMediaButton} from '../src/media_keys.mjs';
import {startPage} from '../src/page.mjs';

import {FakeDocument, makePageDocument} from './fake_dom.mjs';
import {FakeClock, fakeShell, fakeWindow, settle} from './fakes.mjs';

// A document with the player buttons in the given states; gives it and the clicks each button
// received. A state is "missing", "disabled", "enabled" or, for play, "playing".
function playerButtons(states) {
    const doc = new FakeDocument();
    const clicks = [];
    for (const id of ['play', 'prev', 'next']) {
        const state = states[id] ?? 'enabled';
        if (state === 'missing') {
            continue;
        }
        const button = doc.createElement('button');
        button.id = id;
        button.disabled = state === 'disabled';
        button.setAttribute('aria-pressed', state === 'playing' ? 'true' : 'false');
        button.addEventListener('click', () => clicks.push(id));
        doc.body.append(button);
    }
    return {doc, clicks};
}

describe('rt-media', () => {
    const cases = [
        // word, button states, buttons clicked
        ['toggle', {}, ['play']],
        ['toggle', {play: 'playing'}, ['play']],
        ['toggle', {play: 'disabled'}, []],
        ['toggle', {play: 'missing'}, []],
        ['next', {}, ['next']],
        ['next', {next: 'disabled'}, []],
        ['next', {next: 'missing'}, []],
        ['prev', {}, ['prev']],
        ['prev', {prev: 'disabled'}, []],
        ['prev', {prev: 'missing'}, []],
        ['stop', {play: 'playing'}, ['play']],
        ['stop', {}, []],
        ['stop', {play: 'missing'}, []],
        ['Toggle', {}, []],
        ['play', {}, []],
        ['', {}, []],
        ['toString', {}, []],
        [null, {}, []],
        [{word: 'toggle'}, {}, []],
        [['next'], {}, []],
    ];
    for (const [word, states, clicked] of cases) {
        test(
            `${JSON.stringify(word)} with ${JSON.stringify(states)} clicks ${
                JSON.stringify(clicked)}`,
            () => {
                const {doc, clicks} = playerButtons(states);
                pressMediaButton(doc, word);
                assert.deepEqual(clicks, clicked);
            });
    }

    test('stop only pauses: a stopped player stays stopped', async () => {
        const shell = fakeShell({
            desktop_info: {folders: [], updateCheck: false},
            read_rom: () => new ArrayBuffer(1),
        });
        const clock = new FakeClock();
        const doc = makePageDocument();
        const desktop = startPage(fakeWindow({clock, cartola: shell}), doc, clock);
        await settle();
        const play = findLayout(doc).play;
        shell.emit('rt-media', 'toggle');
        assert.equal(
            play.getAttribute('aria-pressed'), 'false', 'nothing to play yet: play is disabled');
        desktop.enqueue([{path: '/r/a.gb', name: 'a.gb', size: 1}]);
        await settle();
        const presses = ['stop', 'toggle', 'stop', 'stop', 'toggle', 'toggle'];
        const seen = presses.map((word) => {
            shell.emit('rt-media', word);
            return play.getAttribute('aria-pressed');
        });
        assert.deepEqual(seen, ['false', 'true', 'false', 'false', 'true', 'false']);
    });
});
