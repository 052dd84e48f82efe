// DATA panel: the applications of the selected disk.

function f1RenderApps() {}
