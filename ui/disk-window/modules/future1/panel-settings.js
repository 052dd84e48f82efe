// The GLOBAL SETTINGS panel.
