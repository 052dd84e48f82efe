// The frame of the DATA panel.
