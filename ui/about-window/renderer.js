// The About window: a static guide whose only action is closing its window,
// by the close button or by Escape wherever the focus is.
(function () {
  "use strict";

  document.body.className = "theme-future1";

  function closeWindow() {
    electronAPI.windowClose();
  }

  document.getElementById("btn-close").addEventListener("click", closeWindow);

  // Captured at the window, so no element of the page can keep Escape from
  // closing it.
  window.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    event.preventDefault();
    closeWindow();
  }, true);
})();
