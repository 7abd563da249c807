// placeholder: the platform/sim machine's main comes with that machine
