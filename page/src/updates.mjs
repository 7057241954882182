import {refusalText} from './describe.mjs';

// Newer page builds: the page asks the shell to look for one, has it downloaded, and switches
// to it only at a quiet moment, reloading itself so that every page file is asked for again.

export const FIRST_CHECK_AFTER_MS = 3 * 1000;
export const CHECK_EVERY_MS = 6 * 60 * 60 * 1000;
export const QUIET_POLL_MS = 5 * 1000;
export const FRESH_PAGE_MS = 2 * 60 * 1000;
export const IDLE_INPUT_MS = 60 * 1000;
export const UPDATED_KEY = 'rt-updated';

// Whether switching now would disturb nobody: nothing plays, no ROM is being read or looked
// for, no dialog is open, and either the page is fresh and has played nothing yet, or the user
// has left it alone for a minute.
export function isQuiet(state) {
    if (state.playing || state.reading || state.lookingFor || state.dialogOpen) {
        return false;
    }
    const fresh = state.now - state.startedAt < FRESH_PAGE_MS && !state.everPlayed;
    const idle = state.now - state.lastInputAt >= IDLE_INPUT_MS;
    return fresh || idle;
}

// quietState() gives the fields of isQuiet; storage is pageStorage; reload reloads the page.
export function createUpdater({cartola, clock, plog, messages, quietState, storage, reload}) {
    let busy = false;
    let pending = null;
    let quietTimer = null;

    async function check() {
        if (busy) {
            return;
        }
        busy = true;
        try {
            const found = await cartola.invoke('check_update', {});
            if (!found || found.available !== true) {
                return;
            }
            const staged = await cartola.invoke('apply_update', {});
            if (staged === true) {
                pending = found.built;
                whenQuiet();
            }
        } catch (error) {
            const text = refusalText(error);
            plog(`update: ${text}`);
            messages.show(`Could not update the player page: ${text}`);
        } finally {
            busy = false;
        }
    }

    function whenQuiet() {
        if (quietTimer !== null) {
            return;
        }
        quietTimer = clock.setInterval(() => {
            if (pending === null || !isQuiet(quietState())) {
                return;
            }
            clock.clearInterval(quietTimer);
            quietTimer = null;
            switchToPending();
        }, QUIET_POLL_MS);
    }

    async function switchToPending() {
        const built = pending;
        pending = null;
        let switched = false;
        try {
            switched = (await cartola.invoke('use_update', {})) === true;
        } catch {
            // use_update is never refused; a broken bridge counts as "not switched".
        }
        if (!switched) {
            return;
        }
        storage.set(UPDATED_KEY, String(built));
        reload();
    }

    // Checks 3 seconds from now and every 6 hours after that, each time only while
    // wantsChecks() (the user's "updateCheck" switch) says so.
    function startSchedule(wantsChecks) {
        const tick = () => {
            if (wantsChecks()) {
                check();
            }
        };
        clock.setTimeout(() => {
            tick();
            clock.setInterval(tick, CHECK_EVERY_MS);
        }, FIRST_CHECK_AFTER_MS);
    }

    return {check, startSchedule, pending: () => pending};
}
