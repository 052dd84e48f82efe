// The keyboard list of the DATA panel: each sub-section's header, followed
// by its controls while it is expanded.

// The keyboard controls of one sub-section's body, in page order.
function f1SubGetFocusables(id) {
  const body = document.getElementById("f1-sub-" + id + "-body");
  if (!body) return [];
  let selector;
  if (id === "files") selector = ".f1-toolbar button, .f1-item-card";
  else if (id === "apps") selector = ".f1-field-row input, .f1-input-row input, .f1-toolbar button, .f1-card-actions button";
  else if (id === "sites") selector = ".f1-add-win-btn, #f1-add-win-btn, .f1-win-header .f1-btn-danger, .f1-url-remove, .f1-url-add-row input";
  else {
    return Array.from(body.querySelectorAll("button, input")).filter(function (el) { return !el.disabled; });
  }
  // A control in a hidden part (the closed add-location menu) cannot be
  // seen highlighted, so it is no entry.
  return Array.from(body.querySelectorAll(selector)).filter(function (el) { return !el.closest("[hidden]"); });
}

function f1ConfigNavItems() {
  const items = [];
  for (const id of F1_SUB_IDS) {
    const body = document.getElementById("f1-sub-" + id + "-body");
    const block = body ? body.closest(".f1-sub-section") : null;
    const header = block ? block.querySelector(".f1-sub-hdr") : null;
    if (header) items.push({ element: header, type: "header", sub: id });
    if (!f1SubExpanded.has(id)) continue;
    for (const el of f1SubGetFocusables(id)) items.push({ element: el, type: "content", sub: id });
  }
  return items;
}

// -1 clears the highlight.
function f1ConfigSetHighlight(i) {
  for (const header of Array.from(document.querySelectorAll(".f1-sub-hdr.f1-sub-focused"))) {
    header.classList.remove("f1-sub-focused");
  }
  f1PanelSetHighlight(null);
  f1ConfigNavIdx = i;
  if (!(i >= 0)) return;
  const item = f1ConfigNavItems()[i];
  if (!item) return;
  if (item.type === "header") {
    item.element.classList.add("f1-sub-focused");
    if (typeof item.element.scrollIntoView === "function") item.element.scrollIntoView({ block: "nearest" });
  } else {
    f1PanelSetHighlight(item.element);
  }
}
