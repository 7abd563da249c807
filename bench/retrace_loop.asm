; The reference for the viewer's CPU use: a DOS program in mode 13h that
; draws a picture once, then waits for retrace after retrace until a key.
        org 100h
        mov ax, 13h
        int 10h
        mov ax, 0A000h
        mov es, ax
        xor di, di
        mov cx, 64000
fill:   mov ax, di
        xor al, ah              ; a pattern of all 256 colours
        stosb
        loop fill
        mov dx, 3DAh
frame:  in al, dx               ; wait for the end of a retrace ...
        test al, 8
        jnz frame
vsync:  in al, dx               ; ... and the start of the next
        test al, 8
        jz vsync
        mov ah, 1               ; a key waiting?
        int 16h
        jz frame
        xor ah, ah
        int 16h
        mov ax, 3
        int 10h
        mov ax, 4C00h
        int 21h
