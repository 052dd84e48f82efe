// The keyboard list of the DATA panel.
