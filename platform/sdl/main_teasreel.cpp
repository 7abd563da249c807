// placeholder: the platform/sdl machine's main comes with that machine
