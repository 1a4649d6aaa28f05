package quickstart;

import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/** A JDBC client of the H2 server the test runs as a service: writes a row and reads it back. */
public final class H2Client {
    private H2Client() {
    }

    public static void main(String[] args) throws SQLException {
        try (Connection connection = DriverManager.getConnection(args[0], "sa", "");
             Statement statement = connection.createStatement()) {
            statement.execute("CREATE TABLE IF NOT EXISTS greeting(id INT PRIMARY KEY, text VARCHAR(40))");
            statement.execute("MERGE INTO greeting KEY(id) VALUES (1, 'hello through JDBC')");
            try (ResultSet row = statement.executeQuery("SELECT text FROM greeting WHERE id = 1")) {
                row.next();
                System.out.println("h2 answered: " + row.getString(1));
            }
        }
    }
}
