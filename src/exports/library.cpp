// liboahoa.so is made of the core and the exported functions; nothing of its own.
