// A small stand-in for the browser's document: just the parts of the DOM the page's scripts
// use, with the behaviour they rely on (a disabled button ignores click(), a checkbox toggles
// and reports "change", getElementById finds only elements in the document).
import {LAYOUT} from '../src/layout.mjs';

class FakeText {
    constructor(text) {
        this.textContent = String(text);
        this.parentNode = null;
    }
}

export class FakeElement {
    constructor(doc, tagName) {
        this.ownerDocument = doc;
        this.tagName = tagName.toUpperCase();
        this.childNodes = [];
        this.parentNode = null;
        this.attributes = new Map();
        this.listeners = new Map();
        this.disabled = false;
        this.hidden = false;
        this.checked = false;
        this.type = '';
        this.className = '';
    }

    get id() { return this.getAttribute('id') ?? ''; }
    set id(value) { this.setAttribute('id', value); }
    get children() { return this.childNodes.filter((node) => node instanceof FakeElement); }
    get lastElementChild() {
        const elements = this.children;
        return elements.length > 0 ? elements[elements.length - 1] : null;
    }
    get textContent() { return this.childNodes.map((node) => node.textContent).join(''); }
    set textContent(text) { this.replaceChildren(String(text)); }

    setAttribute(name, value) { this.attributes.set(name, String(value)); }
    getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
    removeAttribute(name) { this.attributes.delete(name); }

    adopt(nodes) {
        return nodes.map((node) => {
            const child = typeof node === 'string' ? new FakeText(node) : node;
            if (child.parentNode) {
                child.parentNode.childNodes.splice(child.parentNode.childNodes.indexOf(child), 1);
            }
            child.parentNode = this;
            return child;
        });
    }
    append(...nodes) { this.childNodes.push(...this.adopt(nodes)); }
    prepend(...nodes) { this.childNodes.unshift(...this.adopt(nodes)); }
    replaceChildren(...nodes) {
        for (const child of this.childNodes) {
            child.parentNode = null;
        }
        this.childNodes = [];
        this.append(...nodes);
    }
    remove() {
        if (this.parentNode) {
            this.parentNode.childNodes.splice(this.parentNode.childNodes.indexOf(this), 1);
            this.parentNode = null;
        }
    }

    addEventListener(type, listener) {
        if (!this.listeners.has(type)) {
            this.listeners.set(type, []);
        }
        this.listeners.get(type).push(listener);
    }
    dispatchEvent(event) {
        for (const listener of this.listeners.get(event.type) ?? []) {
            listener({target: this, ...event});
        }
    }
    click() {
        if (this.disabled) {
            return;
        }
        const checkbox = this.tagName === 'INPUT' && this.type === 'checkbox';
        if (checkbox) {
            this.checked = !this.checked;
        }
        this.dispatchEvent({type: 'click'});
        if (checkbox) {
            this.dispatchEvent({type: 'change'});
        }
    }

    // Test helpers, not DOM: every element below this one, depth first.
    * descendants() {
        for (const child of this.children) {
            yield child;
            yield* child.descendants();
        }
    }
}

export class FakeDocument {
    constructor() { this.body = new FakeElement(this, 'body'); }
    createElement(tagName) { return new FakeElement(this, tagName); }
    getElementById(id) {
        for (const element of this.body.descendants()) {
            if (element.id === id) {
                return element;
            }
        }
        return null;
    }
}

// A document holding every element of the page's layout, as index.html has them.
export function makePageDocument() {
    const doc = new FakeDocument();
    for (const {id, tag} of Object.values(LAYOUT)) {
        const element = doc.createElement(tag);
        element.id = id;
        if (tag === 'input') {
            element.type = 'checkbox';
        }
        doc.body.append(element);
    }
    doc.getElementById('play').setAttribute('aria-pressed', 'false');
    doc.getElementById('desktop').hidden = true;
    return doc;
}

// The buttons of an element's subtree whose text is exactly `text`.
export function buttonsNamed(root, text) {
    return [...root.descendants()].filter(
        (element) => element.tagName === 'BUTTON' && element.textContent === text);
}
