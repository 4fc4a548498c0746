// The one source of a target that only compiles a precompiled header for others.
