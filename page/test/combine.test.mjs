import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {afterEach, beforeEach, describe, test} from 'node:test';
import vm from 'node:vm';

import {BuildError, combineModules} from '../build.mjs';

let dir;
beforeEach(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cartola-combine-'));
});
afterEach(() => {
    fs.rmSync(dir, {recursive: true, force: true});
});

function writeModules(modules) {
    for (const [name, text] of Object.entries(modules)) {
        fs.mkdirSync(path.dirname(path.join(dir, name)), {recursive: true});
        fs.writeFileSync(path.join(dir, name), text);
    }
}

// Runs a joined script the way the page does, in strict mode, and gives what it recorded.
function run(script) {
    const context = {seen: []};
    vm.runInNewContext(`"use strict";\n${script}`, context);
    return context.seen;
}

describe('joining the page\'s modules into one script', () => {
    test('puts every module after the ones it imports and runs the entry last', () => {
        writeModules({
            'main.mjs': 'import {greet} from "./greet.mjs";\nimport {NAME} from "./names.mjs";\n' +
                'seen.push(greet(NAME));\n',
            'greet.mjs': 'import {NAME, shout} from \'./names.mjs\';\n' +
                'seen.push(\'greet loaded\');\n' +
                'export function greet(name) {\n    return `hello ${shout(name)}`;\n}\n',
            'names.mjs': 'seen.push(\'names loaded\');\nexport const NAME = \'cartola\';\n' +
                'export function shout(text) { return text.toUpperCase(); }',
        });
        const script = combineModules(dir, 'main.mjs');
        assert.deepEqual(run(script), ['names loaded', 'greet loaded', 'hello CARTOLA']);
        assert.doesNotMatch(script, /^\s*(import|export)\b/m);
    });

    test('keeps each module\'s own names to itself', () => {
        writeModules({
            'main.mjs':
                'import {a} from "./a.mjs";\nimport {b} from "./b.mjs";\nseen.push(a(), b());\n',
            'a.mjs': 'const secret = \'a\';\nexport function a() { return secret; }\n',
            'b.mjs': 'const secret = \'b\';\nexport async function b() { return secret; }\n',
        });
        const [fromA, fromB] = run(combineModules(dir, 'main.mjs'));
        assert.equal(fromA, 'a');
        assert.equal(typeof fromB.then, 'function');
    });

    test('a module imported by several is included once', () => {
        writeModules({
            'main.mjs':
                'import {x} from "./x.mjs";\nimport {y} from "./y.mjs";\nseen.push(x, y);\n',
            'x.mjs': 'import {count} from "./count.mjs";\nexport const x = count();\n',
            'y.mjs': 'import {count} from "./count.mjs";\nexport const y = count();\n',
            'count.mjs': 'let n = 0;\nexport function count() { n += 1; return n; }\n',
        });
        assert.deepEqual(run(combineModules(dir, 'main.mjs')), [1, 2]);
    });

    test('a module ending in a line comment keeps its exports', () => {
        writeModules({
            'main.mjs': 'import {v} from "./v.mjs";\nseen.push(v);',
            'v.mjs': 'export const v = 7; // no line break after this',
        });
        assert.deepEqual(run(combineModules(dir, 'main.mjs')), [7]);
    });

    const refused = [
        ['a default export', {'main.mjs': 'export default 1;\n'}, /main\.mjs: unsupported export/],
        ['an export list', {'main.mjs': 'const a = 1;\nexport {a};\n'}, /unsupported export/],
        [
            'a destructured export', {'main.mjs': 'export const {a} = {a: 1};\n'},
            /unsupported export/
        ],
        [
            'a renamed import',
            {'main.mjs': 'import {a as b} from "./a.mjs";\n', 'a.mjs': 'export const a = 1;\n'},
            /unsupported import "a as b"/
        ],
        [
            'a namespace import',
            {'main.mjs': 'import * as a from "./a.mjs";\n', 'a.mjs': 'export const a = 1;\n'},
            /unsupported import statement/
        ],
        [
            'a bare import', {'main.mjs': 'import "./a.mjs";\n', 'a.mjs': ''},
            /unsupported import statement/
        ],
        ['a package import', {'main.mjs': 'import {x} from "lodash";\n'}, /only imports of/],
        [
            'an import from outside', {'main.mjs': 'import {x} from "./../x.mjs";\n'},
            /outside the page sources/
        ],
        ['a dynamic import', {'main.mjs': 'const m = import("./a.mjs");\n'}, /dynamic import/],
        ['import.meta', {'main.mjs': 'seen.push(import.meta.url);\n'}, /import\.meta/],
        [
            'a missing module', {'main.mjs': 'import {x} from "./nowhere.mjs";\n'},
            /cannot read .*nowhere\.mjs/
        ],
        [
            'a name the module does not export',
            {'main.mjs': 'import {b} from "./a.mjs";\n', 'a.mjs': 'export const a = 1;\n'},
            /main\.mjs: "\.\/a\.mjs" does not export "b"/
        ],
        [
            'two modules exporting one name', {
                'main.mjs': 'import {a} from "./a.mjs";\nimport {b} from "./b.mjs";\n',
                'a.mjs': 'export const a = 1;\nexport const same = 1;\n',
                'b.mjs': 'export const b = 1;\nexport function same() {}\n',
            },
            /both export "same"/
        ],
        [
            'an import cycle', {
                'main.mjs': 'import {a} from "./a.mjs";\n',
                'a.mjs': 'import {b} from "./b.mjs";\nexport const a = 1;\n',
                'b.mjs': 'import {a} from "./a.mjs";\nexport const b = 1;\n',
            },
            /import cycle: a\.mjs -> b\.mjs -> a\.mjs/
        ],
    ];
    for (const [what, modules, message] of refused) {
        test(`fails loudly on ${what}`, () => {
            writeModules(modules);
            assert.throws(
                () => combineModules(dir, 'main.mjs'),
                (error) => error instanceof BuildError && message.test(error.message));
        });
    }
});
