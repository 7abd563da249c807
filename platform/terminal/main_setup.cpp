// placeholder: the platform/terminal machine's main comes with that machine
