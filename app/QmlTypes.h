#pragma once

// Registers the program's own types for the window's QML under the import
// "Tamrisk" 1.0: the creatable list models first, then the singletons. Call
// once on the GUI thread, before the window is loaded.

void RegisterQmlTypes();
