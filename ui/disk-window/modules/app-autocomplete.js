// Completion of application names over the installed-applications catalogue.
