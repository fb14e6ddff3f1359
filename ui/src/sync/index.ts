// The page's side of the state file, in one place:
//
//   document.ts     reading a text into a document the stores can hold, and
//                   writing the six saved values back as compact JSON
//   serialise.ts    the compact text, rebuilt only for records that changed
//   merge.ts        the page's unsaved changes put over an outside document
//   persistence.ts  the load, the delayed save, the refused save and the
//                   outside changes, with what the page has seen of the file
//
// Behaviours and the update flow use the entry points below; tests reach
// into the files themselves.
export { flushPendingSaves, hydrateStores, startExternalStateChanges, startStatePersistence } from './persistence';
export { readDocument } from './document';
