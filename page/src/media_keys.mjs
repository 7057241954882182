// The shell's "rt-media" event (a media key or a tray entry) presses the page's own player
// buttons, so a key does exactly what a click does. A button that is missing or disabled is
// left alone.

function pressable(doc, id) {
    const button = doc.getElementById(id);
    return button && !button.disabled ? button : null;
}

export function pressMediaButton(doc, word) {
    switch (word) {
        case 'toggle':
        case 'next':
        case 'prev': {
            const button = pressable(doc, word === 'toggle' ? 'play' : word);
            if (button) {
                button.click();
            }
            return;
        }
        case 'stop': {
            // Stop only ever pauses: while the player is not playing it does nothing.
            const button = pressable(doc, 'play');
            if (button && button.getAttribute('aria-pressed') === 'true') {
                button.click();
            }
            return;
        }
        default:
            return;
    }
}
