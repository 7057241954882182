import {formatBuilt, plural} from './format.mjs';
import {SWITCH_KEYS} from './layout.mjs';

// The desktop settings area, painted from the shell's DesktopInfo. The view only shows and
// reports: what a button or switch does is up to the actions it was made with
// (addFolder(), rescan(), removeFolder(folder), setOption(key, value)).
export function createSettingsView(doc, layout, actions) {
    layout.addFolder.addEventListener('click', () => actions.addFolder());
    layout.rescan.addEventListener('click', () => actions.rescan());
    for (const key of SWITCH_KEYS) {
        const input = layout[key];
        input.addEventListener('change', () => actions.setOption(key, input.checked === true));
    }

    function folderRow(folder) {
        const row = doc.createElement('li');
        const text = doc.createElement('span');
        text.className = 'folder-path';
        text.textContent = folder;
        const remove = doc.createElement('button');
        remove.type = 'button';
        remove.textContent = 'Remove';
        remove.setAttribute('aria-label', `Remove ${folder}`);
        // The shell removes the entries equal to this text byte for byte, so it goes back
        // exactly as the shell sent it.
        remove.addEventListener('click', () => actions.removeFolder(folder));
        row.append(text, remove);
        return row;
    }

    return {
        paint(info) {
            const folders = Array.isArray(info.folders) ? info.folders : [];
            if (folders.length === 0) {
                const empty = doc.createElement('li');
                empty.className = 'empty';
                empty.textContent = 'No ROM folders yet. Add one to fill the library.';
                layout.folders.replaceChildren(empty);
            } else {
                layout.folders.replaceChildren(...folders.map(folderRow));
            }
            for (const key of SWITCH_KEYS) {
                layout[key].checked = info[key] === true;
            }
            layout.built.textContent = formatBuilt(info.built);
            layout.recipes.textContent = plural(Number(info.recipes) || 0, 'recipe', 'recipes');
            layout.updated.textContent =
                info.updated === true ? 'a downloaded update' : 'the one built into Cartola';
            layout.version.textContent = String(info.version ?? '');
            layout.dataDir.textContent = String(info.dataDir ?? '');
        },
    };
}
