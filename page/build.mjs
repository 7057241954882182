#!/usr/bin/env node
// Builds the player page into a dist folder:
//
//   node page/build.mjs --out <dist> [--page <folder holding src/ and site/>]
//
// dist/ gets "index.html" (one self-contained HTML file: the styles and every script inline),
// "version.json" (the build list the shell embeds and compares) and the web site's files
// "privacy.html", "robots.txt" and "sitemap.xml", copied as they are and not listed. Every
// input is read and checked before anything is written, so a bad input leaves dist/ as it
// was. Apart from the "built" time stamp, the same sources always give the same bytes: an
// update then only downloads files that really changed.
//
// The page's scripts are ES modules under src/, so that node can load and test them one by
// one. The page itself must be one file, so the build joins them into one inline module
// script, each module in dependency order and inside its own function scope. For that the
// modules keep to a small form:
//
//   import {a, b} from "./name.mjs";                  one line, named imports, no renaming
//   export function f / export async function f / export const x / export let x /
//   export class C                                    exports by declaration only
//
// Anything else (default exports, export lists, renamed or namespace imports, dynamic import,
// import.meta, two modules exporting the same name, import cycles) fails the build with the
// module's name, rather than giving a page that breaks at run time.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import zlib from 'node:zlib';

export const ENTRY_MODULE = 'main.mjs';
export const SITE_FILES = Object.freeze(['privacy.html', 'robots.txt', 'sitemap.xml']);
// This page carries no recipes.
export const RECIPE_COUNT = 0;

const STYLES_MARK = '<!-- cartola:styles -->';
const SCRIPTS_MARK = '<!-- cartola:scripts -->';
const PAGE_DIR = path.dirname(fileURLToPath(import.meta.url));

export class BuildError extends Error {
    constructor(message) {
        super(message);
        this.name = 'BuildError';
    }
}

function readInput(file) {
    try {
        return fs.readFileSync(file);
    } catch (error) {
        throw new BuildError(`cannot read ${file}: ${error.message}`);
    }
}

// The modules -----------------------------------------------------------------------------

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;
const IMPORT_LINE = /^import\s*\{([^}]*)\}\s*from\s*(["'])([^"'\n]+)\2[ \t]*;?[ \t]*(?:\r?\n|$)/gm;
const EXPORT_DECLARATION =
    /^export\s+((?:async\s+)?function\s*\*?|const|let|var|class)\s*([A-Za-z_$][\w$]*)/gm;

function parseModule(file, name, srcDir) {
    const source = readInput(file).toString('utf8');
    const fail = (what) => {
        throw new BuildError(`${name}: ${what}`);
    };
    const imports = [];
    let body = source.replace(IMPORT_LINE, (line, names, quote, specifier) => {
        if (!specifier.startsWith('./') || !specifier.endsWith('.mjs')) {
            fail(`only imports of "./<name>.mjs" are supported, not "${specifier}"`);
        }
        const target = path.resolve(path.dirname(file), specifier);
        const inside = path.relative(srcDir, target);
        if (inside.startsWith('..') || path.isAbsolute(inside)) {
            fail(`"${specifier}" lies outside the page sources`);
        }
        const imported = names.split(',').map((part) => part.trim()).filter((part) => part !== '');
        for (const one of imported) {
            if (!IDENTIFIER.test(one)) {
                fail(`unsupported import "${one}" (imports are plain names, without renaming)`);
            }
        }
        imports.push({file: target, specifier, names: imported});
        return '';
    });
    if (/^[ \t]*import\b/m.test(body)) {
        fail('unsupported import statement (only one-line named imports are supported)');
    }
    if (/\bimport\s*\(|\bimport\.meta\b/.test(body)) {
        fail('dynamic import and import.meta are not supported');
    }
    const exports = [];
    body = body.replace(EXPORT_DECLARATION, (declaration, kind, exported) => {
        if (exports.includes(exported)) {
            fail(`exports "${exported}" twice`);
        }
        exports.push(exported);
        return declaration.replace(/^export\s+/, '');
    });
    if (/^[ \t]*export\b/m.test(body)) {
        fail('unsupported export (only export function, class, const, let and var are supported)');
    }
    return {file, name, body, imports, exports};
}

// Gives the modules reachable from the entry, each after every module it imports.
function orderModules(srcDir, entry) {
    const done = new Map();
    const visiting = [];
    const order = [];
    const nameOf = (file) => path.relative(srcDir, file).split(path.sep).join('/');

    function visit(file) {
        if (done.has(file)) {
            return;
        }
        if (visiting.includes(file)) {
            const cycle = [...visiting.slice(visiting.indexOf(file)), file].map(nameOf);
            throw new BuildError(`import cycle: ${cycle.join(' -> ')}`);
        }
        visiting.push(file);
        const module = parseModule(file, nameOf(file), srcDir);
        for (const dependency of module.imports) {
            visit(dependency.file);
        }
        visiting.pop();
        done.set(file, module);
        order.push(module);
    }

    visit(path.resolve(srcDir, entry));
    return {order, byFile: done};
}

// Joins the modules reachable from srcDir/entry into the text of one module script.
export function combineModules(srcDir, entry = ENTRY_MODULE) {
    const {order, byFile} = orderModules(path.resolve(srcDir), entry);
    const exporter = new Map();
    for (const module of order) {
        for (const name of module.exports) {
            if (exporter.has(name)) {
                throw new BuildError(`${module.name} and ${exporter.get(name)} both export "${
                    name}"; the joined script has one scope for exports`);
            }
            exporter.set(name, module.name);
        }
    }
    for (const module of order) {
        for (const dependency of module.imports) {
            const target = byFile.get(dependency.file);
            for (const name of dependency.names) {
                if (!target.exports.includes(name)) {
                    throw new BuildError(
                        `${module.name}: "${dependency.specifier}" does not export "${name}"`);
                }
            }
        }
    }
    return order
        .map((module) => {
            const body = module.body.endsWith('\n') ? module.body : `${module.body}\n`;
            if (module.exports.length === 0) {
                return `// ${module.name}\n(() => {\n${body}})();\n`;
            }
            const names = module.exports.join(', ');
            return `// ${module.name}\nconst {${names}} = (() => {\n${body}return {${
                names}};\n})();\n`;
        })
        .join('');
}

// index.html ------------------------------------------------------------------------------

function fillMark(template, mark, content) {
    const at = template.indexOf(mark);
    if (at < 0 || template.indexOf(mark, at + mark.length) >= 0) {
        throw new BuildError(`index.html must hold "${mark}" exactly once`);
    }
    return template.slice(0, at) + content + template.slice(at + mark.length);
}

// Everything in the page that would make the web view fetch something from elsewhere.
const EXTERNAL_REFERENCES = [
    [/<script\b[^>]*\bsrc\s*=/i, 'a script file'],
    [/<link\b/i, 'a linked file'],
    [
        /<(?:img|iframe|audio|video|source|track|embed|object)\b[^>]*\b(?:src|data|srcset)\s*=/i,
        'an embedded file'
    ],
    [/@import\b/i, 'a style sheet import'],
    [/url\(\s*(?!["']?data:)/i, 'a url() that is not a data: URL'],
    [/\b(?:https?|wss?|ftp):\/\//i, 'a network address'],
];

export function externalReferences(html) {
    return EXTERNAL_REFERENCES.filter(([pattern]) => pattern.test(html)).map(([, what]) => what);
}

export function makeIndexHtml(template, styles, script) {
    if (/<\/style/i.test(styles)) {
        throw new BuildError('style.css holds "</style", which would end the inline style');
    }
    if (/<\/script|<!--/i.test(script)) {
        throw new BuildError(
            'the scripts hold "</script" or "<!--", which would break the inline script');
    }
    let html = fillMark(template, STYLES_MARK, `<style>\n${styles}</style>`);
    html = fillMark(html, SCRIPTS_MARK, `<script type="module">\n${script}</script>`);
    const external = externalReferences(html);
    if (external.length > 0) {
        throw new BuildError(
            `index.html must be self-contained but refers to ${external.join(', ')}`);
    }
    return html;
}

// version.json ----------------------------------------------------------------------------

// The SHA-1 that a build list gives a file: over the decompressed content for a path that ends
// in ".gz", over the bytes as stored for any other.
export function fileDigest(filePath, bytes) {
    let content = bytes;
    if (filePath.endsWith('.gz')) {
        try {
            content = zlib.gunzipSync(bytes);
        } catch (error) {
            throw new BuildError(`${filePath} is not a whole gzip file: ${error.message}`);
        }
    }
    return crypto.createHash('sha1').update(content).digest('hex');
}

const BUILT_FORM = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

function checkListedPath(filePath) {
    const parts = filePath.split('/');
    if (parts.some((part) => part === '' || part === '..') || /[\\:]/.test(filePath)) {
        throw new BuildError(`"${filePath}" cannot be listed in a build list`);
    }
}

// The text of version.json. files maps each listed path to its bytes; the entries come out
// sorted by path so that the same files always give the same text.
export function makeBuildList({built, recipes, files}) {
    if (typeof built !== 'string' || !BUILT_FORM.test(built)) {
        throw new BuildError(`"built" must be a UTC time stamp of 24 characters, not "${built}"`);
    }
    const listed = {};
    for (const filePath of [...files.keys()].sort()) {
        checkListedPath(filePath);
        listed[filePath] = fileDigest(filePath, files.get(filePath));
    }
    return JSON.stringify({format: 'cartola-build', built, recipes, files: listed}, null, 2);
}

// The whole build ---------------------------------------------------------------------------

// Gives every file of dist/ by name, in the order they are written; writes nothing.
export function buildPage({pageDir = PAGE_DIR, built}) {
    const srcDir = path.join(pageDir, 'src');
    const siteDir = path.join(pageDir, 'site');
    const template = readInput(path.join(srcDir, 'index.html')).toString('utf8');
    const styles = readInput(path.join(srcDir, 'style.css')).toString('utf8');
    const index = Buffer.from(makeIndexHtml(template, styles, combineModules(srcDir)), 'utf8');
    const listed = new Map([['index.html', index]]);
    const outputs = new Map(listed);
    outputs.set(
        'version.json',
        Buffer.from(makeBuildList({built, recipes: RECIPE_COUNT, files: listed}), 'utf8'));
    for (const name of SITE_FILES) {
        outputs.set(name, readInput(path.join(siteDir, name)));
    }
    return outputs;
}

export function writeBuild(outDir, outputs) {
    try {
        fs.mkdirSync(outDir, {recursive: true});
        for (const [name, bytes] of outputs) {
            fs.writeFileSync(path.join(outDir, name), bytes);
        }
    } catch (error) {
        throw new BuildError(`cannot write into ${outDir}: ${error.message}`);
    }
}

function parseArguments(args) {
    const options = {};
    for (let at = 0; at < args.length; at += 1) {
        const arg = args[at];
        const match = /^--(out|page)(?:=(.*))?$/.exec(arg);
        if (!match) {
            throw new BuildError(`unknown argument "${arg}"`);
        }
        const value = match[2] ?? args[++at];
        if (value === undefined || value === '') {
            throw new BuildError(`--${match[1]} needs a folder`);
        }
        options[match[1]] = value;
    }
    if (options.out === undefined) {
        throw new BuildError('usage: node build.mjs --out <dist> [--page <page folder>]');
    }
    return options;
}

function main() {
    try {
        const options = parseArguments(process.argv.slice(2));
        const built = new Date().toISOString();
        const outputs = buildPage({
            pageDir: options.page === undefined ? PAGE_DIR : path.resolve(options.page),
            built,
        });
        writeBuild(path.resolve(options.out), outputs);
    } catch (error) {
        const text = error instanceof BuildError ? error.message : error.stack;
        process.stderr.write(`page build failed: ${text}\n`);
        process.exitCode = 1;
    }
}

if (process.argv[1] && pathToFileURL(path.resolve(process.argv[1])).href === import.meta.url) {
    main();
}
