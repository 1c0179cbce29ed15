      *> Compiles every copybook and prints the length of each record,
      *> so that a test can hold them against the library's sizes.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COPYBOOK-SIZES.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "OAHOAPAR.cpy".
       COPY "OAHOACTX.cpy".
       COPY "OAHOAFDF.cpy".
       COPY "OAHOAULR.cpy".
       COPY "OAHOA05S.cpy".
       PROCEDURE DIVISION.
           DISPLAY "common-area " FUNCTION LENGTH(OAHOA-COMMON-AREA)
           DISPLAY "file-definition "
               FUNCTION LENGTH(OAHOA-FILE-DEFINITION)
           DISPLAY "usage-log-record "
               FUNCTION LENGTH(OAHOA-USAGE-LOG-RECORD)
           DISPLAY "write-stamp " FUNCTION LENGTH(OAHOA05-WRITE-STAMP)
           DISPLAY "parameters " FUNCTION LENGTH(OAHOA-OPERATION) " "
               FUNCTION LENGTH(OAHOA-STATUS) " "
               FUNCTION LENGTH(OAHOA-KEY-NUMBER) " "
               FUNCTION LENGTH(OAHOA-OPEN-MODE)
           STOP RUN.
