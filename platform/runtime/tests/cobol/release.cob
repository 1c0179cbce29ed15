      *> Makes two calls that the library reports through SCONR31, which
      *> it releases after each report.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. RELEASE.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COMMON      PIC X(250542) VALUE SPACES.
       01 WS-OPERATION   PIC X(5).
       01 WS-RECORD      PIC X(129).
       01 WS-STATUS      PIC X(7).
       01 WS-KEY-NUMBER  PIC X(4).
       01 WS-OPEN-MODE   PIC X(3).
       01 WS-ROUND       PIC 9.
       PROCEDURE DIVISION.
           PERFORM VARYING WS-ROUND FROM 1 BY 1 UNTIL WS-ROUND > 2
               MOVE SPACES TO WS-RECORD
               MOVE "00099" TO WS-OPERATION
               MOVE "0000" TO WS-KEY-NUMBER
               MOVE "000" TO WS-OPEN-MODE
               CALL "OAHOA06" USING WS-COMMON WS-OPERATION WS-RECORD
                    WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE
               DISPLAY "STATUS:" WS-STATUS
           END-PERFORM
           STOP RUN.
