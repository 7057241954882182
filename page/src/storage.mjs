// The page's local storage. Storage can be switched off or full; the page goes on without it.
export function pageStorage(win) {
    return {
        get(key) {
            try {
                return win.localStorage.getItem(key);
            } catch {
                return null;
            }
        },
        set(key, value) {
            try {
                win.localStorage.setItem(key, value);
            } catch {
                // Losing the note only loses the "updated" message after the reload.
            }
        },
        remove(key) {
            try {
                win.localStorage.removeItem(key);
            } catch {
                // Nothing depends on the key being gone.
            }
        },
    };
}
