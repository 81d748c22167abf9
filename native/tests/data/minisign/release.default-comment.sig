untrusted comment: signature from minisign secret key
RUSTft16S+nGLOVR2j9M3qwPl8CCe1YzYjVXkM/tBduLyL/HnNhwbfTe5siL71u6yA24DpTGpL+0Xfq6ctu1HnXeCzcDW70Awg4=
trusted comment: timestamp:1797431151	file:message.bin	hashed
+Y9Efyuz3XKvsYiH1tF1FSDpZVFymrE/Xd1xrtuBUFEcor4J+0E7kBTt/RnnUs/kjT7HtgzQzOqgJn8s2JV/Ag==
