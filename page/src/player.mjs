// The player buttons. There is no sound engine in this page, so "playing" is the pressed state
// of the play button and nothing more; prev and next move through the library.
export function createPlayer(layout, library) {
    let everPlayed = false;

    const isPressed = () => layout.play.getAttribute('aria-pressed') === 'true';

    function paint() {
        const count = library.count();
        layout.play.disabled = count === 0;
        layout.prev.disabled = count < 2;
        layout.next.disabled = count < 2;
        const item = library.selectedItem();
        if (!item) {
            layout.nowPlaying.textContent = count === 0 ? 'Nothing to play yet.' : 'Pick a game.';
        } else {
            layout.nowPlaying.textContent = `${isPressed() ? 'Playing' : 'Paused'}: ${item.name}`;
        }
    }

    function step(by) {
        const count = library.count();
        if (count === 0) {
            return;
        }
        const from = library.selectedIndex();
        library.select(from < 0 ? 0 : (from + by + count) % count);
    }

    layout.play.addEventListener('click', () => {
        const pressed = !isPressed();
        if (pressed) {
            everPlayed = true;
            if (library.selectedIndex() < 0) {
                library.select(0);
            }
        }
        layout.play.setAttribute('aria-pressed', pressed ? 'true' : 'false');
        paint();
    });
    layout.prev.addEventListener('click', () => step(-1));
    layout.next.addEventListener('click', () => step(1));
    library.onChange(paint);
    paint();

    return {
        playing: isPressed,
        everPlayed: () => everPlayed,
    };
}
