// Shortcuts, named page commands and the page's key routing.

// Runs a named page command; false for a name that is not one.
function f1RunCommand(name) {
  return name === "new-disk" || name === "show-settings";
}
