// DATA panel: the files and folders of the selected disk.

function f1RenderFiles() {}
