# The image of vesp and vesp-check: both programs linked statically (OpenSSL included) and
# the CA certificates for --tls against the system store, nothing else (no shell, no C
# library). scripts/build-image.sh puts the three files into the build context.
FROM scratch
COPY vesp vesp-check /usr/bin/
COPY ca-certificates.crt /etc/ssl/certs/ca-certificates.crt
# PATH lets a manifest's command name the program; OpenSSL reads the store from the file.
ENV PATH=/usr/bin SSL_CERT_FILE=/etc/ssl/certs/ca-certificates.crt
USER 65532:65532
CMD ["vesp", "--help"]
