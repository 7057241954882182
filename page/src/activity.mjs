// When the user last touched the page: the update waits for a quiet moment, and a reload under
// someone's hands would be rude.
const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'];

export function trackInput(win, clock) {
    let last = clock.now();
    const note = () => {
        last = clock.now();
    };
    for (const type of INPUT_EVENTS) {
        win.addEventListener(type, note, {capture: true, passive: true});
    }
    return () => last;
}
