// Fakes of what the page gets from outside: the shell's script interface, the clock and the
// window.

// Settles every promise chain that is ready to run: after this, a page function awaiting only
// answers that are already there has gone as far as it can.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

export function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((yes, no) => {
        resolve = yes;
        reject = no;
    });
    return {promise, resolve, reject};
}

// An answer that refuses the call with the shell's text.
export const refuse = (text) => () => Promise.reject(text);

// The shell's script interface, window.__CARTOLA__. answers maps a command to its answer: a
// value, or a function of the arguments giving a value or a promise. A command without an
// answer answers null.
export function fakeShell(answers = {}) {
    const calls = [];
    const listeners = new Map();
    return {
        calls,
        answers,
        invoke(command, args) {
            calls.push({command, args});
            const answer = answers[command];
            if (typeof answer === 'function') {
                try {
                    return Promise.resolve(answer(args));
                } catch (error) {
                    return Promise.reject(error);
                }
            }
            return Promise.resolve(answer === undefined ? null : answer);
        },
        listen(event, handler) {
            if (!listeners.has(event)) {
                listeners.set(event, []);
            }
            listeners.get(event).push(handler);
            return Promise.resolve(() => {
                const list = listeners.get(event);
                list.splice(list.indexOf(handler), 1);
            });
        },
        emit(event, payload) {
            for (const handler of listeners.get(event) ?? []) {
                handler(payload);
            }
        },
        listening: (event) => (listeners.get(event) ?? []).length,
        // The calls of one command, without the log lines.
        callsOf: (command) => calls.filter((call) => call.command === command),
        commands: () =>
            calls.map((call) => call.command).filter((command) => command !== 'page_log'),
        logs: () =>
            calls.filter((call) => call.command === 'page_log').map((call) => call.args.msg),
    };
}

// A clock whose time moves only when a test says so; due timers run in time order, and the
// promise chains they start settle before the next one runs.
export class FakeClock {
    constructor(start = 1_700_000_000_000) {
        this.time = start;
        this.timers = new Map();
        this.nextId = 1;
        this.now = () => this.time;
        this.setTimeout = (callback, ms) => this.add(callback, ms, false);
        this.setInterval = (callback, ms) => this.add(callback, ms, true);
        this.clearTimeout = (id) => this.timers.delete(id);
        this.clearInterval = (id) => this.timers.delete(id);
    }

    add(callback, ms, repeats) {
        const id = this.nextId++;
        const delay = Math.max(0, Number(ms) || 0);
        this.timers.set(
            id, {callback, at: this.time + delay, every: repeats ? Math.max(1, delay) : 0});
        return id;
    }

    async advance(ms) {
        const end = this.time + ms;
        await settle();
        for (;;) {
            let dueId = null;
            let due = null;
            for (const [id, timer] of this.timers) {
                if (timer.at <= end && (due === null || timer.at < due.at)) {
                    dueId = id;
                    due = timer;
                }
            }
            if (due === null) {
                break;
            }
            this.time = due.at;
            if (due.every > 0) {
                due.at += due.every;
            } else {
                this.timers.delete(dueId);
            }
            due.callback();
            await settle();
        }
        this.time = end;
    }
}

// A window for startPage: events, timers from a FakeClock, a console that records, local
// storage and a location that counts reloads.
export function fakeWindow({clock, cartola, storage = new Map()}) {
    const listeners = new Map();
    const printed = [];
    const win = {
        __CARTOLA__: cartola,
        addEventListener(type, listener) {
            if (!listeners.has(type)) {
                listeners.set(type, []);
            }
            listeners.get(type).push(listener);
        },
        dispatch(type, event) {
            for (const listener of listeners.get(type) ?? []) {
                listener({type, ...event});
            }
        },
        setTimeout: clock.setTimeout,
        setInterval: clock.setInterval,
        clearTimeout: clock.clearTimeout,
        clearInterval: clock.clearInterval,
        console: {
            error: (...args) => printed.push(['error', ...args]),
            warn: (...args) => printed.push(['warn', ...args]),
            log: (...args) => printed.push(['log', ...args]),
        },
        printed,
        localStorage: {
            getItem: (key) => (storage.has(key) ? storage.get(key) : null),
            setItem: (key, value) => storage.set(key, String(value)),
            removeItem: (key) => storage.delete(key),
        },
        storage,
        reloads: 0,
        performance: {},
    };
    win.location = {reload: () => (win.reloads += 1)};
    return win;
}
