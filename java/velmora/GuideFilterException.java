package velmora;

/** A call the library refused or that failed: its status, and its text as the message. */
public class GuideFilterException extends Exception {
    private static final long serialVersionUID = 1L;

    private final int status;

    GuideFilterException(int status, String message) {
        super(message);
        this.status = status;
    }

    /** The C status: -16 a refused argument, -4 to -10 no context, -11 the filter failed, -14 off
     * the session's thread. */
    public int status() {
        return status;
    }
}
