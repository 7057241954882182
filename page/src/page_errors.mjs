import {describe} from './describe.mjs';

// Sends the page's own trouble to the shell's log: script errors, promises rejected with no
// handler, and console errors and warnings. The console keeps its normal output, so the web
// inspector shows the same lines.
export function watchPageErrors(win, plog) {
    win.addEventListener('error', (event) => {
        const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : '';
        const what = event.error !== undefined && event.error !== null ? describe(event.error) :
                                                                         String(event.message);
        plog(`script error: ${what}${where}`);
    });
    win.addEventListener('unhandledrejection', (event) => {
        plog(`unhandled rejection: ${describe(event.reason)}`);
    });
    if (win.console) {
        wrapConsole(win.console, plog);
    }
}

function wrapConsole(console, plog) {
    for (const level of ['error', 'warn']) {
        const original = console[level];
        if (typeof original !== 'function') {
            continue;
        }
        console[level] = function(...args) {
            original.apply(console, args);
            plog(`console.${level}: ${args.map(describe).join(' ')}`);
        };
    }
}
