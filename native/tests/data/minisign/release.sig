untrusted comment: signature from minisign secret key
RUSTft16S+nGLOVR2j9M3qwPl8CCe1YzYjVXkM/tBduLyL/HnNhwbfTe5siL71u6yA24DpTGpL+0Xfq6ctu1HnXeCzcDW70Awg4=
trusted comment: timestamp:1735786800	file:sonvex-0.1.9	version:0.1.9
RhjZDMxwcTTp43JvqMZ8fDINoOY0t7sF/OPBJB/MqShX8LAb4+tMWqB2EkfGym/qo9L3xpSsEz0le2QVo8xkCQ==
