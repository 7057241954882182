// Texts for the user: the latest few messages, newest first, and one line of progress for a
// look through the ROM folders.

const KEPT_MESSAGES = 5;

export function createMessages(doc, list) {
    return {
        show(text) {
            const item = doc.createElement('li');
            item.textContent = text;
            list.prepend(item);
            while (list.children.length > KEPT_MESSAGES) {
                list.lastElementChild.remove();
            }
        },
    };
}

export function createProgress(line) {
    return {
        show(text) { line.textContent = text; },
        clear() { line.textContent = ''; },
    };
}
