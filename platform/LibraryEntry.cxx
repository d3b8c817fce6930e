// The shared object is the core archive linked whole; this file only gives the
// target a translation unit of its own. Load and unload hooks live in the core
// (platform/ModulePath.cpp), so they run wherever the core is linked.
