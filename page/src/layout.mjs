// The elements of index.html that the scripts fill in or listen to, by the name the scripts use
// for each, with its id and tag. The build's tests check that index.html holds every one.
export const LAYOUT = Object.freeze({
    play: {id: 'play', tag: 'button'},
    prev: {id: 'prev', tag: 'button'},
    next: {id: 'next', tag: 'button'},
    nowPlaying: {id: 'now-playing', tag: 'p'},
    library: {id: 'library', tag: 'ul'},
    libraryCount: {id: 'library-count', tag: 'p'},
    progress: {id: 'progress', tag: 'p'},
    messages: {id: 'messages', tag: 'ul'},
    desktop: {id: 'desktop', tag: 'section'},
    folders: {id: 'folders', tag: 'ul'},
    addFolder: {id: 'add-folder', tag: 'button'},
    rescan: {id: 'rescan', tag: 'button'},
    watch: {id: 'switch-watch', tag: 'input'},
    mediaKeys: {id: 'switch-media-keys', tag: 'input'},
    updateCheck: {id: 'switch-update-check', tag: 'input'},
    built: {id: 'build-built', tag: 'dd'},
    recipes: {id: 'build-recipes', tag: 'dd'},
    updated: {id: 'build-updated', tag: 'dd'},
    version: {id: 'version', tag: 'dd'},
    dataDir: {id: 'data-dir', tag: 'dd'},
});

// The three switches of DesktopInfo; each layout name is the set_option key it changes.
export const SWITCH_KEYS = Object.freeze(['watch', 'mediaKeys', 'updateCheck']);

export function findLayout(doc) {
    const found = {};
    for (const [name, {id}] of Object.entries(LAYOUT)) {
        const element = doc.getElementById(id);
        if (!element) {
            throw new Error(`index.html has no element with the id "${id}"`);
        }
        found[name] = element;
    }
    return found;
}
