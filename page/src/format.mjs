// Numbers and time stamps as the page shows them.

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

// Sizes in units of 1024, like the shell's own log lines. Values are rounded down so that a
// file just under a unit never shows as "1024 KB".
export function formatSize(bytes) {
    if (!Number.isFinite(bytes) || bytes < 0) {
        return 'unknown size';
    }
    if (bytes < 1024) {
        return bytes === 1 ? '1 byte' : `${Math.floor(bytes)} bytes`;
    }
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
        value /= 1024;
        unit += 1;
    }
    const shown = value < 10 ? (Math.floor(value * 10) / 10).toFixed(1) : String(Math.floor(value));
    return `${shown} ${SIZE_UNITS[unit]}`;
}

// A page build's "built" is a fixed-width UTC time stamp such as "2026-12-02T01:20:34.700Z";
// the user sees its date and minute. Anything else is shown as it came.
export function formatBuilt(built) {
    if (typeof built !== 'string' || built === '') {
        return 'unknown';
    }
    const match = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(built);
    return match ? `${match[1]} ${match[2]} UTC` : built;
}

export function plural(count, one, many) { return `${count} ${count === 1 ? one : many}`; }
