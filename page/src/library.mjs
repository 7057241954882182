import {formatSize, plural} from './format.mjs';

// The list of ROM files read so far, one row per file path, in the order they were first read.
// A file read again (after "read every ROM again") keeps its row. The bytes themselves are not
// kept: this page has no sound engine to hand them to, and a whole collection would not fit.
export function createLibrary(doc, layout) {
    const items = [];
    const rows = new Map();
    const listeners = [];
    let selected = -1;

    function changed() {
        for (const listener of listeners) {
            listener();
        }
    }

    function paintCount() {
        layout.libraryCount.textContent = items.length === 0 ?
            'No ROMs read yet.' :
            `${plural(items.length, 'ROM', 'ROMs')} read.`;
    }

    function select(index) {
        if (index < 0 || index >= items.length || index === selected) {
            return;
        }
        if (selected >= 0) {
            items[selected].row.removeAttribute('aria-current');
        }
        selected = index;
        items[selected].row.setAttribute('aria-current', 'true');
        changed();
    }

    function makeRow(item) {
        const row = doc.createElement('li');
        const button = doc.createElement('button');
        button.type = 'button';
        button.className = 'rom';
        const name = doc.createElement('span');
        name.className = 'rom-name';
        const size = doc.createElement('span');
        size.className = 'rom-size';
        button.append(name, size);
        row.append(button);
        button.addEventListener('click', () => select(item.index));
        item.row = row;
        item.nameText = name;
        item.sizeText = size;
    }

    function add({key, name, size}) {
        let item = rows.get(key);
        if (!item) {
            item = {key, index: items.length};
            makeRow(item);
            rows.set(key, item);
            items.push(item);
            layout.library.append(item.row);
        }
        item.name = typeof name === 'string' && name !== '' ? name : String(key);
        item.size = size;
        item.nameText.textContent = item.name;
        item.sizeText.textContent = formatSize(size);
        paintCount();
        changed();
    }

    paintCount();
    return {
        // The page's library needs no tables loaded before it can take files, so it is ready as
        // soon as it exists.
        ready: () => true,
        add,
        select,
        count: () => items.length,
        selectedIndex: () => selected,
        selectedItem: () => (selected >= 0 ? items[selected] : null),
        onChange: (listener) => listeners.push(listener),
    };
}
