// The page's lines in the shell's log ("page: " and the text). A page stuck in an error loop
// must not flood the log, so one page load sends at most PLOG_LIMIT lines; a failed send is
// dropped, since there is nowhere left to report it.

export const PLOG_LIMIT = 500;

// Gives the plog function of one page load. Without the shell (the page opened in a browser)
// it does nothing.
export function makePlog(cartola, limit = PLOG_LIMIT) {
    let sent = 0;
    return function plog(text) {
        if (!cartola || sent >= limit) {
            return;
        }
        sent += 1;
        try {
            Promise.resolve(cartola.invoke('page_log', {msg: String(text)})).catch(() => {});
        } catch {
            // A bridge that throws instead of rejecting is ignored the same way.
        }
    };
}
