import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {afterEach, beforeEach, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';
import zlib from 'node:zlib';

import {BuildError, fileDigest, makeBuildList} from '../build.mjs';
import {LAYOUT} from '../src/layout.mjs';

const PAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = path.join(PAGE_DIR, 'build.mjs');
const SITE_FILES = ['privacy.html', 'robots.txt', 'sitemap.xml'];

const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');

let dir;
beforeEach(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cartola-build-'));
});
afterEach(() => {
    fs.rmSync(dir, {recursive: true, force: true});
});

function build(out, ...extra) {
    return spawnSync(process.execPath, [BUILD, '--out', out, ...extra], {encoding: 'utf8'});
}

function buildOk(name = 'dist') {
    const out = path.join(dir, name);
    const result = build(out);
    assert.equal(result.status, 0, result.stderr);
    return out;
}

const read = (out, name) => fs.readFileSync(path.join(out, name));

describe('the page build', () => {
    test('version.json: format first, then built, recipes 0 and the SHA-1 of index.html', () => {
        const before = new Date().toISOString();
        const out = buildOk();
        const after = new Date().toISOString();
        const text = read(out, 'version.json').toString('utf8');
        const list = JSON.parse(text);
        assert.deepEqual(Object.keys(list), ['format', 'built', 'recipes', 'files']);
        assert.equal(list.format, 'cartola-build');
        assert.equal(list.built.length, 24);
        assert.match(list.built, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
        assert.ok(before <= list.built && list.built <= after, list.built);
        assert.equal(list.recipes, 0);
        assert.deepEqual(list.files, {'index.html': sha1(read(out, 'index.html'))});
        assert.match(list.files['index.html'], /^[0-9a-f]{40}$/);
        assert.equal(text, JSON.stringify(list, null, 2));
    });

    test('the web site\'s files are copied as they are and not listed', () => {
        const out = buildOk();
        assert.deepEqual(
            fs.readdirSync(out).sort(),
            ['index.html', 'privacy.html', 'robots.txt', 'sitemap.xml', 'version.json']);
        for (const name of SITE_FILES) {
            assert.deepEqual(read(out, name), fs.readFileSync(path.join(PAGE_DIR, 'site', name)));
        }
        assert.deepEqual(Object.keys(JSON.parse(read(out, 'version.json')).files), ['index.html']);
    });

    test(
        'index.html is self-contained: one inline module script, inline styles, nothing fetched',
        () => {
            const html = read(buildOk(), 'index.html').toString('utf8');
            const scripts = [...html.matchAll(/<script\b([^>]*)>/gi)];
            assert.equal(scripts.length, 1);
            assert.equal(scripts[0][1].trim(), 'type="module"');
            assert.match(html, /<style>[\s\S]*#play[\s\S]*<\/style>/);
            for (const external
                     of [/\bsrc\s*=/i, /<link\b/i, /@import/i, /url\(/i,
                         /\/\/[a-z0-9.-]+\.[a-z]{2,}\//i, /\bhttps?:/i]) {
                assert.doesNotMatch(html, external);
            }
            const script =
                html.slice(html.indexOf('>', scripts[0].index) + 1, html.lastIndexOf('</script>'));
            assert.doesNotMatch(script, /^\s*(import|export)\b/m);
            assert.doesNotThrow(() => new vm.Script(`"use strict";\n${script}`));
        });

    test('index.html holds every element the scripts look for, and the player buttons', () => {
        const html = read(buildOk(), 'index.html').toString('utf8');
        for (const {id, tag} of Object.values(LAYOUT)) {
            assert.match(html, new RegExp(`<${tag}\\b[^>]*\\bid="${id}"`), id);
        }
        assert.match(html, /<button id="play"[^>]*aria-pressed="false"/);
        assert.match(html, />Add a folder</);
    });

    test('two builds differ only in built', () => {
        const first = buildOk('one');
        const second = buildOk('two');
        for (const name of ['index.html', ...SITE_FILES]) {
            assert.deepEqual(read(first, name), read(second, name), name);
        }
        const [a, b] = [first, second].map((out) => JSON.parse(read(out, 'version.json')));
        assert.deepEqual({...a, built: ''}, {...b, built: ''});
    });

    test('fails loudly on bad arguments and writes nothing', () => {
        for (const args
                 of [[], ['--out'], ['--dist', path.join(dir, 'x')],
                     ['--out', path.join(dir, 'x'), 'extra']]) {
            const result = spawnSync(process.execPath, [BUILD, ...args], {encoding: 'utf8'});
            assert.notEqual(result.status, 0, args.join(' '));
            assert.match(result.stderr, /^page build failed: /);
        }
        assert.deepEqual(fs.readdirSync(dir), []);
    });

    test('fails loudly on a bad source and leaves the output as it was', () => {
        const page = path.join(dir, 'page');
        fs.cpSync(path.join(PAGE_DIR, 'src'), path.join(page, 'src'), {recursive: true});
        fs.cpSync(path.join(PAGE_DIR, 'site'), path.join(page, 'site'), {recursive: true});
        const out = path.join(dir, 'dist');
        fs.mkdirSync(out);
        fs.writeFileSync(path.join(out, 'index.html'), 'old');
        const breakages = [
            [
                'desktop.mjs', (text) => `${text}\nexport default createDesktop;\n`,
                /desktop\.mjs: unsupported export/
            ],
            [
                'index.html', (text) => text.replace('<!-- cartola:scripts -->', ''),
                /cartola:scripts/
            ],
            [
                'style.css', (text) => `${text}\n@import "https://fonts.example/x.css";\n`,
                /self-contained/
            ],
        ];
        for (const [name, spoil, message] of breakages) {
            const file = path.join(page, 'src', name);
            const original = fs.readFileSync(file, 'utf8');
            fs.writeFileSync(file, spoil(original));
            const result = build(out, '--page', page);
            fs.writeFileSync(file, original);
            assert.notEqual(result.status, 0, name);
            assert.match(result.stderr, message);
            assert.deepEqual(fs.readdirSync(out), ['index.html']);
            assert.equal(fs.readFileSync(path.join(out, 'index.html'), 'utf8'), 'old');
        }
        fs.rmSync(path.join(page, 'site', 'robots.txt'));
        const result = build(out, '--page', page);
        assert.notEqual(result.status, 0);
        assert.match(result.stderr, /cannot read .*robots\.txt/);
        assert.deepEqual(fs.readdirSync(out), ['index.html']);
    });

    test('the build runs from any working folder', () => {
        const out = path.join(dir, 'dist');
        execFileSync(process.execPath, [BUILD, `--out=${out}`], {cwd: os.tmpdir()});
        assert.ok(fs.existsSync(path.join(out, 'index.html')));
    });
});

describe('the SHA-1 rule of build lists', () => {
    const json = Buffer.from('{"crc":"82CEEE3A","tracks":[1,2,3]}');

    test(
        'a path ending in .gz is hashed over its decompressed content, any other over its bytes',
        () => {
            const gz = zlib.gzipSync(json);
            const cases = [
                ['recipes/snes/82CEEE3A.json.gz', gz, sha1(json)],
                ['recipes/snes/82CEEE3A.json', json, sha1(json)],
                ['index.html', gz, sha1(gz)],
                ['archive.gz.txt', gz, sha1(gz)],
                ['empty.gz', zlib.gzipSync(Buffer.alloc(0)), sha1(Buffer.alloc(0))],
            ];
            for (const [name, bytes, digest] of cases) {
                assert.equal(fileDigest(name, bytes), digest, name);
            }
            assert.notEqual(sha1(gz), sha1(json));
        });

    test('a .gz file that is not whole gzip fails the build', () => {
        const gz = zlib.gzipSync(json);
        for (const bytes of [json, gz.subarray(0, gz.length - 6)]) {
            assert.throws(
                () => fileDigest('recipes/n64/0000ABCD.json.gz', bytes),
                (error) =>
                    error instanceof BuildError && /not a whole gzip file/.test(error.message));
        }
    });

    test('makeBuildList lists every file by that rule, sorted by path', () => {
        const index = Buffer.from('<!doctype html>');
        const text = makeBuildList({
            built: '2026-12-02T01:20:34.700Z',
            recipes: 11087,
            files: new Map([
                ['recipes/snes/82CEEE3A.json.gz', zlib.gzipSync(json)],
                ['index.html', index],
            ]),
        });
        const list = JSON.parse(text);
        assert.deepEqual(Object.keys(list), ['format', 'built', 'recipes', 'files']);
        assert.deepEqual(Object.entries(list.files), [
            ['index.html', sha1(index)],
            ['recipes/snes/82CEEE3A.json.gz', sha1(json)],
        ]);
        assert.equal(list.recipes, 11087);
    });

    test('makeBuildList refuses a bad time stamp or a path the shell would not download', () => {
        const files = (name) => new Map([[name, Buffer.from('x')]]);
        const bad = [
            {built: '2026-12-02T01:20:34Z', files: files('index.html')},
            {built: '', files: files('index.html')},
            ...['/index.html', 'a//b', '../x', 'a\\b', 'c:x', ''].map(
                (name) => ({
                    built: '2026-12-02T01:20:34.700Z',
                    files: files(name),
                })),
        ];
        for (const input of bad) {
            assert.throws(
                () => makeBuildList({recipes: 0, ...input}), BuildError,
                JSON.stringify([...input.files.keys()]));
        }
    });
});
