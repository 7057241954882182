import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {makePlog} from '../src/plog.mjs';
import {createUpdater, isQuiet} from '../src/updates.mjs';

import {deferred, FakeClock, fakeShell, refuse, settle} from './fakes.mjs';

const NEWER = {
    available: true,
    built: '2027-01-05T10:00:00.000Z',
    recipes: 11100
};
const HOUR = 60 * 60 * 1000;

// An updater over a fake shell. quiet is the state isQuiet sees; tests change it as they go.
function updater(answers) {
    const shell = fakeShell(answers);
    const clock = new FakeClock();
    const stored = new Map();
    const shown = [];
    let reloads = 0;
    const quiet = {
        startedAt: clock.now(),
        lastInputAt: clock.now(),
        playing: false,
        everPlayed: false,
        reading: false,
        lookingFor: false,
        dialogOpen: false,
    };
    const made = createUpdater({
        cartola: shell,
        clock,
        plog: makePlog(shell),
        messages: {show: (text) => shown.push(text)},
        quietState: () => ({...quiet, now: clock.now()}),
        storage: {
            get: (key) => stored.get(key) ?? null,
            set: (key, value) => stored.set(key, value),
            remove: (key) => stored.delete(key)
        },
        reload: () => (reloads += 1),
    });
    return {shell, clock, stored, shown, quiet, updater: made, reloads: () => reloads};
}

describe('check', () => {
    test('stops when nothing newer is available', async () => {
        for (const found of [{available: false, built: 'x', recipes: 0}, null]) {
            const {shell, updater: u} = updater({check_update: found});
            await u.check();
            assert.deepEqual(shell.commands(), ['check_update']);
            assert.equal(u.pending(), null);
        }
    });

    test(
        'downloads at once when available; a true answer makes the site\'s build pending',
        async () => {
            const {shell, updater: u} = updater({check_update: NEWER, apply_update: true});
            await u.check();
            assert.deepEqual(shell.commands(), ['check_update', 'apply_update']);
            assert.deepEqual(shell.callsOf('apply_update')[0].args, {});
            assert.equal(u.pending(), NEWER.built);
        });

    test('a false download answer ends the attempt quietly', async () => {
        const {shell, shown, updater: u, clock} =
            updater({check_update: NEWER, apply_update: false});
        await u.check();
        await clock.advance(60_000);
        assert.equal(u.pending(), null);
        assert.deepEqual(shell.commands(), ['check_update', 'apply_update']);
        assert.deepEqual(shell.logs(), []);
        assert.deepEqual(shown, []);
    });

    test('a refusal of either command is logged after update: and shown', async () => {
        for (const [answers, text] of [
                 [
                     {check_update: refuse('cartola.app sent no build list')},
                     'cartola.app sent no build list'
                 ],
                 [
                     {check_update: NEWER, apply_update: refuse('an update is already running')},
                     'an update is already running'
                 ],
        ]) {
            const {shell, shown, updater: u} = updater(answers);
            await u.check();
            assert.deepEqual(shell.logs(), [`update: ${text}`]);
            assert.deepEqual(shown, [`Could not update the player page: ${text}`]);
            assert.equal(u.pending(), null);
        }
    });

    test('never runs while its earlier check or download runs', async () => {
        const lookup = deferred();
        const download = deferred();
        const {shell, updater: u} =
            updater({check_update: () => lookup.promise, apply_update: () => download.promise});
        const first = u.check();
        await u.check();
        lookup.resolve(NEWER);
        await settle();
        await u.check();
        assert.deepEqual(shell.commands(), ['check_update', 'apply_update']);
        download.resolve(true);
        await first;
        await u.check();
        assert.deepEqual(
            shell.commands(), ['check_update', 'apply_update', 'check_update', 'apply_update']);
    });

    test('a refused check does not block the next one', async () => {
        let refusing = true;
        const {shell, updater: u} = updater(
            {check_update: () => (refusing ? Promise.reject('offline') : {available: false})});
        await u.check();
        refusing = false;
        await u.check();
        assert.equal(shell.callsOf('check_update').length, 2);
    });
});

describe('the check schedule', () => {
    test('3 s after start, then every 6 hours while updateCheck stays true', async () => {
        const {shell, clock, updater: u} = updater({check_update: {available: false}});
        let wanted = true;
        u.startSchedule(() => wanted);
        await clock.advance(2_999);
        assert.equal(shell.callsOf('check_update').length, 0);
        await clock.advance(1);
        assert.equal(shell.callsOf('check_update').length, 1);
        await clock.advance(6 * HOUR - 1);
        assert.equal(shell.callsOf('check_update').length, 1);
        await clock.advance(1);
        await clock.advance(6 * HOUR);
        assert.equal(shell.callsOf('check_update').length, 3);
        wanted = false;
        await clock.advance(24 * HOUR);
        assert.equal(shell.callsOf('check_update').length, 3);
    });

    test('no check at all while updateCheck is false', async () => {
        const {shell, clock, updater: u} = updater({check_update: {available: false}});
        u.startSchedule(() => false);
        await clock.advance(13 * HOUR);
        assert.deepEqual(shell.calls, []);
    });
});

describe('whenQuiet', () => {
    const calm = {
        now: 1_000_000,
        startedAt: 1_000_000 - 10_000,
        lastInputAt: 1_000_000 - 1_000,
        playing: false,
        everPlayed: false,
        reading: false,
        lookingFor: false,
        dialogOpen: false,
    };
    const cases = [
        ['a fresh page that has played nothing', {}, true],
        ['something playing', {playing: true}, false],
        ['a ROM being read', {reading: true}, false],
        ['a look through the folders', {lookingFor: true}, false],
        ['a dialog open', {dialogOpen: true}, false],
        ['a fresh page that has played a song, with recent input', {everPlayed: true}, false],
        ['a page just under 2 minutes old', {startedAt: 1_000_000 - 119_999}, true],
        ['a page 2 minutes old with recent input', {startedAt: 1_000_000 - 120_000}, false],
        ['an old page, no input for 60 s', {startedAt: 0, lastInputAt: 1_000_000 - 60_000}, true],
        ['an old page, input 59.999 s ago', {startedAt: 0, lastInputAt: 1_000_000 - 59_999}, false],
        [
            'a played page, no input for 60 s', {everPlayed: true, lastInputAt: 1_000_000 - 60_000},
            true
        ],
        ['no input for long, but playing', {startedAt: 0, lastInputAt: 0, playing: true}, false],
        ['fresh, but a dialog open', {dialogOpen: true, startedAt: 1_000_000}, false],
    ];
    for (const [what, change, quiet] of cases) {
        test(`${what}: ${quiet ? 'quiet' : 'not quiet'}`, () => {
            assert.equal(isQuiet({...calm, ...change}), quiet);
        });
    }

    test(
        'checks every 5 s and switches once when quiet, keeping rt-updated and reloading',
        async () => {
            const {shell, clock, quiet, stored, updater: u, reloads} =
                updater({check_update: NEWER, apply_update: true, use_update: true});
            quiet.playing = true;
            await u.check();
            await clock.advance(60_000);
            assert.equal(shell.callsOf('use_update').length, 0);
            quiet.playing = false;
            await clock.advance(4_999);
            assert.equal(shell.callsOf('use_update').length, 0);
            await clock.advance(1);
            assert.deepEqual(shell.callsOf('use_update').map((call) => call.args), [{}]);
            assert.equal(stored.get('rt-updated'), NEWER.built);
            assert.equal(reloads(), 1);
            await clock.advance(60_000);
            assert.equal(shell.callsOf('use_update').length, 1);
        });

    for (const [what, answer] of [['false', false], ['a refusal', refuse('no')]]) {
        test(`use_update answering ${what} does nothing until the next download`, async () => {
            const {shell, clock, stored, updater: u, reloads} =
                updater({check_update: NEWER, apply_update: true, use_update: answer});
            await u.check();
            await clock.advance(5_000);
            await clock.advance(10 * 60_000);
            assert.equal(shell.callsOf('use_update').length, 1);
            assert.equal(stored.has('rt-updated'), false);
            assert.equal(reloads(), 0);
            shell.answers.use_update = true;
            await u.check();
            await clock.advance(5_000);
            assert.equal(shell.callsOf('use_update').length, 2);
            assert.equal(reloads(), 1);
        });
    }

    test(
        'a second download while one is pending keeps one quiet check and the newer build',
        async () => {
            const {shell, clock, quiet, stored, updater: u} =
                updater({check_update: NEWER, apply_update: true, use_update: true});
            quiet.reading = true;
            await u.check();
            const newest = {...NEWER, built: '2027-02-01T00:00:00.000Z'};
            shell.answers.check_update = newest;
            await u.check();
            quiet.reading = false;
            await clock.advance(5_000);
            assert.equal(shell.callsOf('use_update').length, 1);
            assert.equal(stored.get('rt-updated'), newest.built);
        });
});
