untrusted comment: signature from minisign secret key
RUSTft16S+nGLOVR2j9M3qwPl8CCe1YzYjVXkM/tBduLyL/HnNhwbfTe5siL71u6yA24DpTGpL+0Xfq6ctu1HnXeCzcDW70Awg4=
trusted comment: timestamp:1735786800	file:sonvex-0.1.7	version:0.1.7
1G+S/Z35dZcEK9KcjUyKTejCbPCU6BrtLw+P7IG10dyBt83Co+fzGKO4onZBPCKQeHzsNxVuv9DXN6dJSp2SDw==
