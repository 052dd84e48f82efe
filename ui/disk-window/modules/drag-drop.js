// Files and folders dropped onto the disk window.
