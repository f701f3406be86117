// The payload's bytes, unchanged, in the section that the link script puts behind the texts.

        .section .payload, "a"
        .incbin PAYLOAD_FILE
