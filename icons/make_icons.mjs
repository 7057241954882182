// Draws the Cartola icon (a game cartridge whose label shows two beamed notes, on an indigo
// tile) and writes it as 32-bit RGBA PNG images of every size the program uses, beside this
// script. Run it with `node icons/make_icons.mjs` after changing the drawing; the images are
// committed, so the build never needs it.

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const SIZES = [16, 24, 32, 48, 64, 128, 256];
const here = dirname(fileURLToPath(import.meta.url));

// Shapes are drawn in a unit square, x to the right and y downwards.

function roundedRect(x0, y0, x1, y1, r) {
    return (x, y) => {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        const cx = Math.min(Math.max(x, x0 + r), x1 - r);
        const cy = Math.min(Math.max(y, y0 + r), y1 - r);
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
    };
}

function ellipse(cx, cy, rx, ry, angle) {
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    return (x, y) => {
        const dx = x - cx;
        const dy = y - cy;
        const u = dx * c + dy * s;
        const v = -dx * s + dy * c;
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1;
    };
}

function rect(x0, y0, x1, y1) {
    return (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// A band between two parallel slanted lines, from x0 to x1: its top edge runs from (x0, y0)
// to (x1, y1).
function beam(x0, y0, x1, y1, thickness) {
    return (x, y) => {
        if (x < x0 || x > x1) return false;
        const top = y0 + ((y1 - y0) * (x - x0)) / (x1 - x0);
        return y >= top && y <= top + thickness;
    };
}

function union(...shapes) {
    return (x, y) => shapes.some((inside) => inside(x, y));
}

const tileShape = roundedRect(0.02, 0.02, 0.98, 0.98, 0.2);
const cartridgeBody = roundedRect(0.17, 0.12, 0.83, 0.88, 0.05);
// Cartridges have one bevelled top corner; with the grip ridges above the label it keeps the
// shape from reading as a sheet of paper.
const cartridgeShape = (x, y) => cartridgeBody(x, y) && x - y < 0.56;
const ridgesShape = union(
    rect(0.26, 0.18, 0.6, 0.198),
    rect(0.26, 0.23, 0.6, 0.248),
);
const labelShape = roundedRect(0.25, 0.31, 0.75, 0.8, 0.04);
// Two beamed eighth notes, centred on the label.
const notesShape = union(
    ellipse(0.37, 0.68, 0.07, 0.052, -0.35),
    ellipse(0.56, 0.64, 0.07, 0.052, -0.35),
    rect(0.408, 0.435, 0.437, 0.675),
    rect(0.598, 0.395, 0.627, 0.635),
    beam(0.408, 0.425, 0.627, 0.385, 0.07),
);

function mix(a, b, t) {
    return a.map((v, i) => v + (b[i] - v) * t);
}

const layers = [
    { inside: tileShape, color: (x, y) => mix([108, 76, 245], [49, 27, 146], (x + y) / 2) },
    { inside: cartridgeShape, color: () => [244, 242, 252] },
    { inside: ridgesShape, color: () => [178, 170, 220] },
    { inside: labelShape, color: (x, y) => mix([255, 190, 92], [255, 107, 74], y) },
    { inside: notesShape, color: () => [40, 22, 110] },
];

// Each pixel is sampled on a grid and the layers are laid over each other sample by sample,
// which gives smooth edges at every size.
function draw(size) {
    const grid = size <= 32 ? 8 : 4;
    const pixels = Buffer.alloc(size * size * 4);
    for (let py = 0; py < size; py++) {
        for (let px = 0; px < size; px++) {
            let r = 0;
            let g = 0;
            let b = 0;
            let a = 0;
            for (let sy = 0; sy < grid; sy++) {
                for (let sx = 0; sx < grid; sx++) {
                    const x = (px + (sx + 0.5) / grid) / size;
                    const y = (py + (sy + 0.5) / grid) / size;
                    let color = null;
                    for (const layer of layers) {
                        if (layer.inside(x, y)) color = layer.color(x, y);
                    }
                    if (color) {
                        r += color[0];
                        g += color[1];
                        b += color[2];
                        a += 1;
                    }
                }
            }
            const at = (py * size + px) * 4;
            if (a > 0) {
                // Colours are averaged over the covered samples only, so edges do not darken.
                pixels[at] = Math.round(r / a);
                pixels[at + 1] = Math.round(g / a);
                pixels[at + 2] = Math.round(b / a);
                pixels[at + 3] = Math.round((255 * a) / (grid * grid));
            }
        }
    }
    return pixels;
}

const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
}

function png(size, pixels) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // red, green, blue, alpha
    // Every row starts with its filter type, 0: stored as it is.
    const rows = Buffer.alloc(size * (size * 4 + 1));
    for (let y = 0; y < size; y++) {
        pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', deflateSync(rows, { level: 9 })),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

for (const size of SIZES) {
    writeFileSync(join(here, `${size}x${size}.png`), png(size, draw(size)));
}
