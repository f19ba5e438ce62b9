// The dashboard's pages, named here so that the frame and the views it hosts both depend on
// this module rather than on each other.
export type PageId = "home" | "history" | "dictionary" | "shortcuts" | "settings";
