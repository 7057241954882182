// Turns the values that reach the page's error paths into one line of text for the user or the
// log. Refusals from the shell arrive as plain strings, but a broken bridge or our own bug can
// reject with an Error or anything else, and none of those may turn into "[object Object]".

export function describe(value) {
    if (typeof value === 'string') {
        return value;
    }
    if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
        const name = typeof value.name === 'string' && value.name !== '' ? value.name : 'Error';
        const head = `${name}: ${value.message}`;
        const stack = typeof value.stack === 'string' ? value.stack.trim() : '';
        if (stack === '') {
            return head;
        }
        // V8's stacks begin with the message again, WebKit's hold only the frames.
        return stack.startsWith(head) ? stack : `${head}\n${stack}`;
    }
    try {
        const json = JSON.stringify(value);
        if (json !== undefined) {
            return json;
        }
    } catch {
        // Cyclic or otherwise unprintable values fall through to String().
    }
    return String(value);
}

// The text of a refused command call: the shell's own text when it sent one.
export function refusalText(error) {
    if (typeof error === 'string') {
        return error;
    }
    if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
        return error.message;
    }
    return describe(error);
}
