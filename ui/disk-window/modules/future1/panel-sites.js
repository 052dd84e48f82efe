// DATA panel: the browser windows of the selected disk and their addresses.

function f1RenderSites() {}
