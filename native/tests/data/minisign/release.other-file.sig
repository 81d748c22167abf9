untrusted comment: signature from minisign secret key
RUSTft16S+nGLOVR2j9M3qwPl8CCe1YzYjVXkM/tBduLyL/HnNhwbfTe5siL71u6yA24DpTGpL+0Xfq6ctu1HnXeCzcDW70Awg4=
trusted comment: timestamp:1735786800	file:sonvex-0.1.9-aarch64	version:0.1.9
Bn5U99s0ytO7YwtxgDSzrRL5fJFAGnbq5m5CwFSMAVnu7ky1sed2XkXdXJidN9ob15kPxf5lcMIcQZJfHXD/Cg==
