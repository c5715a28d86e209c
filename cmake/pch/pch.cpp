// Owner of the precompiled header that the test programs of a build reuse.
