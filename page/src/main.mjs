import {startPage} from './page.mjs';

// The entry of the page: the build puts this module last, after everything it needs.
startPage(window, document);
