// Keeps the page's copy of the settings in step with the store.
electronAPI.onSettingsChanged(function (settings) {
  cachedSettings = settings;
});
